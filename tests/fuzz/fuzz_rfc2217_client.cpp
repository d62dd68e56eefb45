// What an RFC 2217 server sends the loader's rfc2217:// line, read by the client codec: any
// bytes at all. Promises: at most one event a byte, of a kind the client makes (data, a
// break, modem lines); the answers it writes stay bounded (a few bytes for each byte read,
// a signature at most for each request); a data byte carries only the error flags a
// server can notify.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "line_codecs/rfc2217_client.h"

namespace {

[[noreturn]] void fail(const char* what, size_t at) {
  fprintf(stderr, "%s (at byte %zu)\n", what, at);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  line_codecs::Rfc2217Client client;
  std::vector<uint8_t> out;
  client.start(&out);
  for (size_t i = 0; i < size; ++i) {
    size_t before = out.size();
    line_codecs::Event e = client.feed(data[i], &out);
    // The largest answer to one byte: a signature in a subnegotiation.
    if (out.size() - before > 64)
      fail("more than 64 bytes of answer to one byte", i);
    switch (e.kind) {
      case line_codecs::Event::kNone:
      case line_codecs::Event::kBreak:
      case line_codecs::Event::kModem:
        break;
      case line_codecs::Event::kData:
        if (e.flags & ~(pc::machine::kRxParityError | pc::machine::kRxFramingError))
          fail("a data byte with flags a server cannot notify", i);
        break;
      default:
        fail("an event the client does not make", i);
    }
  }
  return 0;
}
