// What an RFC 2217 client sends quarn-sensor --rfc2217, read by the server codec, with the
// sensor's own characters sent between: any bytes at all. The input is the client's stream;
// after each byte whose low nibble is 0xF the sensor sends a character with the line
// conditions of its high nibble. Promises: at most one event a byte, of a kind the server
// makes; the answers to one byte stay bounded; a line format it reports is one it can hold
// (5 to 8 data bits, a parity letter, 1 or 2 stop bits); what it holds for a suspended
// client stays within its bound.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "line_codecs/rfc2217_server.h"

namespace {

[[noreturn]] void fail(const char* what, size_t at) {
  fprintf(stderr, "%s (at byte %zu)\n", what, at);
  abort();
}

// All the server writes in one run: the answers and the characters, with room for what it
// may hold while the client has suspended the flow (64 KiB) and let go at once.
constexpr size_t kMostOut = 64 * 1024 + 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  line_codecs::Rfc2217Server server;
  std::vector<uint8_t> out;
  server.start(&out);
  for (size_t i = 0; i < size; ++i) {
    size_t before = out.size();
    line_codecs::Event e = server.feed(data[i], &out);
    if (out.size() - before > kMostOut)
      fail("an answer beyond the held bound", i);
    switch (e.kind) {
      case line_codecs::Event::kNone:
      case line_codecs::Event::kData:
      case line_codecs::Event::kState:
      case line_codecs::Event::kPurge:
        break;
      case line_codecs::Event::kFormat: {
        const pc::machine::LineFormat& f = server.format();
        if (f.data_bits < 5 || f.data_bits > 8 || !f.parity || !strchr("NOEMS", f.parity) ||
            (f.stop_bits != 1 && f.stop_bits != 2))
          fail("a line format the port cannot hold", i);
        break;
      }
      default:
        fail("an event the server does not make", i);
    }
    if ((data[i] & 0x0F) == 0x0F) {
      uint8_t flags =
          static_cast<uint8_t>(data[i] >> 4) &
          (pc::machine::kRxParityError | pc::machine::kRxFramingError | pc::machine::kRxBreak);
      server.send(static_cast<uint8_t>(i), flags, &out);
    }
    // The client reads: what went out is gone, as on a connection.
    if (out.size() > kMostOut)
      fail("more held for the client than its bound", i);
    out.clear();
  }
  return 0;
}
