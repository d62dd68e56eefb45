// A tty stream read with PARMRK (a serial device at either end: quarn-sensor --device, the
// loader's tty lines), by the codec both read it with and the loader's adapter in front of
// its UART. Any bytes at all. Promises: what the codec makes of them, marked again as the
// tty marks (FF FF, FF 00 X, FF 00 00), reads back the same; the loader's UART gets exactly
// those characters, a break as one 0x00 with break and framing error.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "line_codecs/parmrk.h"
#include "pc/host/lines/line_framing.h"
#include "pc/machine/line.h"
#include "tests/fuzz/decoded_events.h"

using fuzz::fail;
using line_codecs::Event;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Event> events = fuzz::decoded<line_codecs::ParmrkDecoder>(data, size);
  std::vector<uint8_t> again;
  for (const Event& e : events) {
    if (e.kind == Event::kBreak) {
      again.insert(again.end(), {0xFF, 0x00, 0x00});
    } else if (e.kind == Event::kData && e.flags == pc::machine::kRxParityError) {
      if (e.value == 0x00)
        fail("a NUL with an error, which a tty marks as a break");
      again.insert(again.end(), {0xFF, 0x00, e.value});
    } else if (e.kind == Event::kData && e.flags == 0) {
      if (e.value == 0xFF)
        again.push_back(0xFF);
      again.push_back(e.value);
    } else {
      fail("an event the PARMRK codec does not make");
    }
  }
  if (!fuzz::same_events(fuzz::decoded<line_codecs::ParmrkDecoder>(again.data(), again.size()),
                         events))
    fail("marked again, the stream reads otherwise");

  pc::host::ParmrkDecoder adapter;
  size_t next = 0;
  for (size_t i = 0; i < size; ++i) {
    pc::host::RxChar c;
    if (!adapter.feed(data[i], &c))
      continue;
    if (next == events.size())
      fail("the loader's adapter made a character the codec did not");
    const Event& e = events[next++];
    bool brk = e.kind == Event::kBreak;
    uint8_t byte = brk ? 0x00 : e.value;
    uint8_t flags = brk ? pc::machine::kRxBreak | pc::machine::kRxFramingError : e.flags;
    if (c.byte != byte || c.flags != flags)
      fail("the loader's adapter made another character");
  }
  if (next != events.size())
    fail("the loader's adapter lost a character");
  return 0;
}
