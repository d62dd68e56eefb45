// A nullmodem stream (tcp: lines, a PC emulator's nullmodem port) read by both ends: the
// codec quarn-sensor reads it with and the loader's receiver in front of its UART. Any bytes
// at all. Promises: what the codec makes of them, written again in nullmodem framing, reads
// back the same (nothing lost, nothing made up, nothing reordered); the loader's UART gets
// those data bytes in order, and one break character each time the break bit comes on.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "line_codecs/nullmodem.h"
#include "pc/host/lines/line_framing.h"
#include "pc/machine/line.h"
#include "tests/fuzz/decoded_events.h"

using fuzz::fail;
using line_codecs::Event;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Event> events = fuzz::decoded<line_codecs::NullmodemDecoder>(data, size);
  std::vector<uint8_t> again;
  std::vector<pc::host::RxChar> expected;
  uint8_t state = 0;
  for (const Event& e : events) {
    switch (e.kind) {
      case Event::kData:
        line_codecs::nullmodem_data(e.value, &again);
        expected.push_back({e.value, 0});
        break;
      case Event::kState:
        line_codecs::nullmodem_state(e.value, &again);
        if ((e.value & line_codecs::kNullmodemBreak) && !(state & line_codecs::kNullmodemBreak))
          expected.push_back({0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError});
        state = e.value;
        break;
      case Event::kForeign:
        again.insert(again.end(), {line_codecs::kNullmodemEscape, e.value});
        break;
      default:
        fail("an event the nullmodem codec does not make");
    }
  }
  if (!fuzz::same_events(fuzz::decoded<line_codecs::NullmodemDecoder>(again.data(), again.size()),
                         events))
    fail("written again, the stream reads otherwise");

  pc::host::NullmodemReceiver receiver;
  std::vector<pc::host::RxChar> got;
  for (size_t i = 0; i < size; ++i) {
    pc::host::RxChar c;
    bool foreign = false;
    if (receiver.feed(data[i], &c, &foreign))
      got.push_back(c);
  }
  if (got.size() != expected.size())
    fail("the loader's receiver made more or fewer characters");
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].byte != expected[i].byte || got[i].flags != expected[i].flags)
      fail("the loader's receiver made another character");
  }
  return 0;
}
