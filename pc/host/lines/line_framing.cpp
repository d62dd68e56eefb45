/*
 * Turns decoder events into UART characters: data passes through, a break becomes 0x00 with two
 * flags, and other events yield none. NullmodemReceiver remembers the far side's last state
 * between calls.
 */
#include "pc/host/lines/line_framing.h"

#include "pc/machine/line.h"

namespace pc::host {

bool received_char(const line_codecs::Event& e, RxChar* c) {
  switch (e.kind) {
    case line_codecs::Event::kData:
      *c = {e.value, e.flags};
      return true;
    case line_codecs::Event::kBreak:
      *c = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
      return true;
    default:
      return false;
  }
}

bool NullmodemReceiver::feed(std::uint8_t byte, RxChar* out, bool* foreign) {
  line_codecs::Event e = decoder_.feed(byte);
  switch (e.kind) {
    case line_codecs::Event::kData:
      *out = {e.value, 0};
      return true;
    case line_codecs::Event::kState: {
      // Compared before far_state_ is overwritten: of successive states with the break bit off,
      // on, on, off, only the second gives a character.
      bool rising =
          (e.value & line_codecs::kNullmodemBreak) && !(far_state_ & line_codecs::kNullmodemBreak);
      far_state_ = e.value;
      if (rising)
        *out = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
      return rising;
    }
    case line_codecs::Event::kForeign:
      *foreign = true;
      return false;
    default:
      return false;
  }
}

}  // namespace pc::host
