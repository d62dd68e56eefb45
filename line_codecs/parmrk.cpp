#include "line_codecs/parmrk.h"

#include "pc/machine/line.h"

namespace line_codecs {

Event ParmrkDecoder::feed(std::uint8_t byte) {
  switch (state_) {
    case State::kPlain:
      if (byte == 0xFF) {
        state_ = State::kAfterFf;
        return {};
      }
      return {Event::kData, byte};
    case State::kAfterFf:
      if (byte == 0x00) {
        state_ = State::kAfterFf00;
        return {};
      }
      // FF FF; any other byte after FF cannot come from the tty and is passed on as data
      // rather than lost.
      state_ = State::kPlain;
      return {Event::kData, byte};
    case State::kAfterFf00:
      state_ = State::kPlain;
      if (byte == 0x00)
        return {Event::kBreak};
      return {Event::kData, byte, pc::machine::kRxParityError};
  }
  return {};
}

}  // namespace line_codecs
