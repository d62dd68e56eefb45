// A tty stream read with PARMRK and INPCK (and without IGNPAR, IGNBRK, BRKINT, ISTRIP):
// FF FF is a data 0xFF, FF 00 00 a break, FF 00 X a character X that arrived with a parity
// or framing error (the tty does not say which; it counts as a parity error).
#ifndef LINE_CODECS_PARMRK_H
#define LINE_CODECS_PARMRK_H

#include <cstdint>

#include "line_codecs/event.h"

namespace line_codecs {

// kData (with pc::machine::kRxParityError for a marked character) and kBreak; the state
// lives across reads, so a mark split across two reads is decoded whole.
class ParmrkDecoder {
 public:
  Event feed(std::uint8_t byte);

 private:
  enum class State { kPlain, kAfterFf, kAfterFf00 } state_ = State::kPlain;
};

}  // namespace line_codecs

#endif
