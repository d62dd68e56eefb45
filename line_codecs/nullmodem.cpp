/*
 * Writes data bytes and line states as an FF-escaped stream and turns such a stream back into
 * events, one byte at a time, with a single flag remembering a pending FF.
 */
#include "line_codecs/nullmodem.h"

namespace line_codecs {

void nullmodem_data(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  if (byte == kNullmodemEscape)
    out->push_back(kNullmodemEscape);
  out->push_back(byte);
}

void nullmodem_state(std::uint8_t bits, std::vector<std::uint8_t>* out) {
  out->insert(out->end(), {kNullmodemEscape, bits});
}

Event NullmodemDecoder::feed(std::uint8_t byte) {
  if (!escape_) {
    if (byte == kNullmodemEscape) {
      escape_ = true;
      return {};
    }
    return {Event::kData, byte};
  }
  escape_ = false;
  if (byte == kNullmodemEscape)
    return {Event::kData, byte};
  // FF 03 is RTS with DTR; FF FD has bits above 0x07.
  if (byte & ~(kNullmodemRts | kNullmodemDtr | kNullmodemBreak))
    return {Event::kForeign, byte};
  return {Event::kState, byte};
}

}  // namespace line_codecs
