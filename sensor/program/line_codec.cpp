/*
 * Byte-at-a-time codecs for two line encodings that both escape with 0xFF; the decoders keep their
 * place between calls, so a sequence may be split across reads.
 */
#include "sensor/program/line_codec.h"

namespace sensor_program {

void nullmodem_data(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  if (byte == kEscape)
    out->push_back(kEscape);
  out->push_back(byte);
}

LineEvent NullmodemDecoder::feed(std::uint8_t byte) {
  if (!escape_) {
    if (byte == kEscape) {
      escape_ = true;
      return {};
    }
    return {LineEvent::kData, byte};
  }
  // Cleared before the byte is judged, so a foreign pair costs two bytes and decoding resumes
  // cleanly.
  escape_ = false;
  if (byte == kEscape)
    return {LineEvent::kData, kEscape};
  // FF 05 passes as RTS plus break; FF FD has higher bits and is dropped.
  if (byte & ~(kStateRtsCts | kStateDtrDsr | kStateBreak)) {
    foreign_ = true;
    return {};
  }
  return {LineEvent::kState, byte};
}

LineEvent ParmrkDecoder::feed(std::uint8_t byte) {
  // 0 is plain data, 1 follows FF, 2 follows FF 00.
  switch (state_) {
    case 0:
      if (byte == kEscape) {
        state_ = 1;
        return {};
      }
      return {LineEvent::kData, byte};
    case 1:
      if (byte == 0x00) {
        state_ = 2;
        return {};
      }
      // FF FF; the tty sends nothing else after a mark.
      state_ = 0;
      return {LineEvent::kData, byte};
    default:
      state_ = 0;
      if (byte == 0x00)
        return {LineEvent::kBreak, 0};
      return {LineEvent::kError, byte};
  }
}

}  // namespace sensor_program
