// The wire's codecs (line_codecs/) as the UART sees what they decode: a received character
// with the conditions it arrived with.
#ifndef PC_HOST_LINES_LINE_FRAMING_H
#define PC_HOST_LINES_LINE_FRAMING_H

#include <cstdint>

#include "line_codecs/event.h"
#include "line_codecs/nullmodem.h"
#include "line_codecs/parmrk.h"

namespace pc::host {

// A received character with the pc::machine::RxFlag conditions it arrived with.
struct RxChar {
  std::uint8_t byte;
  std::uint8_t flags;
};

// True with *c set when `e` is a character for the UART: a data byte, or a break, which a
// receiver reads as one 0x00 with break and framing error.
bool received_char(const line_codecs::Event& e, RxChar* c);

// A tty stream read with PARMRK (line_codecs::ParmrkDecoder) as characters.
class ParmrkDecoder {
 public:
  bool feed(std::uint8_t byte, RxChar* out) { return received_char(decoder_.feed(byte), out); }

 private:
  line_codecs::ParmrkDecoder decoder_;
};

// A nullmodem stream from the far side (line_codecs::NullmodemDecoder) as characters: a break
// is the character a receiver reads for it, once, as the break bit of the line state comes
// on. A pair that is no line state (a Telnet command) sets *foreign.
class NullmodemReceiver {
 public:
  bool feed(std::uint8_t byte, RxChar* out, bool* foreign);

 private:
  line_codecs::NullmodemDecoder decoder_;
  std::uint8_t far_state_ = 0;
};

// The nullmodem line state of the PC's side.
inline std::uint8_t nullmodem_bits(bool dtr, bool rts, bool break_on) {
  return static_cast<std::uint8_t>((rts ? line_codecs::kNullmodemRts : 0) |
                                   (dtr ? line_codecs::kNullmodemDtr : 0) |
                                   (break_on ? line_codecs::kNullmodemBreak : 0));
}

}  // namespace pc::host

#endif
