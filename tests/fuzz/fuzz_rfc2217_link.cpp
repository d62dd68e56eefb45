// The loader's RFC 2217 client against quarn-sensor's server, back to back, with the bytes in
// flight both ways delivered in whatever order and pieces the input says. Once the opening
// has been exchanged, every data byte the client writes arrives at the server, in order, and
// every character the server sends arrives at the client, in order, with its line
// conditions: a break as a break, a parity or framing error on its byte.
//
// Input, one operation a byte (with the byte after it where one is named):
//   00-3F b  the client writes b            40-7F b  the server sends b; flags: the low 3 bits
//   80-9F    up to 1-32 bytes client->server A0-BF    up to 1-32 bytes server->client
//   C0 b     the client sets DTR, RTS or break (b picks one of six)
//   C1 b     the client sets a line format (b picks it)
//   other    everything in flight, both ways
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <vector>

#include "line_codecs/rfc2217.h"
#include "line_codecs/rfc2217_client.h"
#include "line_codecs/rfc2217_server.h"

namespace {

using line_codecs::Event;

struct Char {
  uint8_t byte;
  uint8_t flags;  // pc::machine::RxFlag; kRxBreak: a break, no byte
  bool operator==(const Char& o) const { return byte == o.byte && flags == o.flags; }
};

struct Link {
  line_codecs::Rfc2217Client client;
  line_codecs::Rfc2217Server server;
  std::deque<uint8_t> to_server, to_client;
  std::vector<uint8_t> wrote, got;   // data the client wrote; what the server took
  std::vector<Char> sent, received;  // what the server sent; what the client took
  std::vector<uint8_t> out;

  void queue(std::deque<uint8_t>* q) {
    q->insert(q->end(), out.begin(), out.end());
    out.clear();
  }
  // Up to n bytes from the client to the server; false when none was in flight.
  bool to_the_server(size_t n) {
    bool any = !to_server.empty();
    for (; n > 0 && !to_server.empty(); --n) {
      uint8_t b = to_server.front();
      to_server.pop_front();
      Event e = server.feed(b, &out);
      queue(&to_client);
      if (e.kind == Event::kData)
        got.push_back(e.value);
    }
    return any;
  }
  bool to_the_client(size_t n) {
    bool any = !to_client.empty();
    for (; n > 0 && !to_client.empty(); --n) {
      uint8_t b = to_client.front();
      to_client.pop_front();
      Event e = client.feed(b, &out);
      queue(&to_server);
      if (e.kind == Event::kData)
        received.push_back({e.value, e.flags});
      else if (e.kind == Event::kBreak)
        received.push_back({0, pc::machine::kRxBreak});
    }
    return any;
  }
  // Everything in flight, until neither side has more to say (bounded: answers end).
  void settle() {
    for (int turn = 0; turn < 100; ++turn) {
      bool moved = to_the_server(~size_t{0});
      if (!to_the_client(~size_t{0}) && !moved)
        return;
    }
  }
};

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

constexpr uint8_t kControls[] = {
    line_codecs::rfc2217::kBreakOn, line_codecs::rfc2217::kBreakOff, line_codecs::rfc2217::kDtrOn,
    line_codecs::rfc2217::kDtrOff,  line_codecs::rfc2217::kRtsOn,    line_codecs::rfc2217::kRtsOff,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Link link;
  link.client.start(&link.out);
  link.queue(&link.to_server);
  link.server.start(&link.out);
  link.queue(&link.to_client);
  link.settle();

  for (size_t i = 0; i < size; ++i) {
    uint8_t op = data[i];
    bool has_value = i + 1 < size;
    uint8_t value = has_value ? data[i + 1] : 0;
    if (op < 0x40 && has_value) {
      link.client.write(value, &link.out);
      link.queue(&link.to_server);
      link.wrote.push_back(value);
      ++i;
    } else if (op < 0x80 && has_value) {
      uint8_t flags =
          op & (pc::machine::kRxParityError | pc::machine::kRxFramingError | pc::machine::kRxBreak);
      link.server.send(value, flags, &link.out);
      link.queue(&link.to_client);
      link.sent.push_back({flags & pc::machine::kRxBreak ? uint8_t{0} : value, flags});
      ++i;
    } else if (op >= 0x80 && op < 0xA0) {
      link.to_the_server((op & 0x1F) + 1u);
    } else if (op >= 0xA0 && op < 0xC0) {
      link.to_the_client((op & 0x1F) + 1u);
    } else if (op == 0xC0 && has_value) {
      line_codecs::Rfc2217Client::set_control(kControls[value % 6], &link.out);
      link.queue(&link.to_server);
      ++i;
    } else if (op == 0xC1 && has_value) {
      static const char kParities[] = "NOEMS";
      pc::machine::LineFormat f;
      f.baud = 300u << (value & 7);
      f.data_bits = 5 + ((value >> 3) & 3);
      f.parity = kParities[(value >> 5) % 5];
      f.stop_bits = (value & 0x80) ? 2 : 1;
      line_codecs::Rfc2217Client::set_format(f, &link.out);
      link.queue(&link.to_server);
      ++i;
    } else {
      link.settle();
    }
  }
  link.settle();

  if (link.got != link.wrote)
    fail("the server did not take what the client wrote, in order");
  // A break carries no byte; a parity or framing error is the byte's, a break's framing
  // error is the break's.
  std::vector<Char> expected;
  for (Char c : link.sent) {
    if (c.flags & pc::machine::kRxBreak)
      expected.push_back({0, pc::machine::kRxBreak});
    else
      expected.push_back(c);
  }
  if (link.received != expected)
    fail("the client did not take what the server sent, in order, with its conditions");
  return 0;
}
