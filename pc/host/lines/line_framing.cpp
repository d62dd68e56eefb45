#include "pc/host/lines/line_framing.h"

#include "pc/machine/line.h"

namespace pc::host {

bool ParmrkDecoder::feed(std::uint8_t byte, RxChar* out) {
  switch (state_) {
    case 1:
      if (byte == 0xFF) {
        state_ = 0;
        *out = {0xFF, 0};
        return true;
      }
      // FF 00 opens a mark; any other byte after FF cannot come from the tty and is passed
      // on as data rather than lost.
      state_ = byte == 0x00 ? 2 : 0;
      if (state_ == 0) {
        *out = {byte, 0};
        return true;
      }
      return false;
    case 2:
      state_ = 0;
      if (byte == 0x00) {
        *out = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
      } else {
        *out = {byte, pc::machine::kRxParityError};
      }
      return true;
    default:
      if (byte == 0xFF) {
        state_ = 1;
        return false;
      }
      *out = {byte, 0};
      return true;
  }
}

bool NullmodemDecoder::feed(std::uint8_t byte, RxChar* out) {
  if (!escape_) {
    if (byte == kNullmodemEscape) {
      escape_ = true;
      return false;
    }
    *out = {byte, 0};
    return true;
  }
  escape_ = false;
  if (byte == kNullmodemEscape) {
    *out = {0xFF, 0};
    return true;
  }
  bool rising = (byte & kNullmodemBreak) && !(state_ & kNullmodemBreak);
  state_ = byte;
  if (!rising)
    return false;
  *out = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
  return true;
}

std::size_t nullmodem_encode(std::uint8_t byte, std::uint8_t out[2]) {
  out[0] = byte;
  if (byte != kNullmodemEscape)
    return 1;
  out[1] = kNullmodemEscape;
  return 2;
}

}  // namespace pc::host
