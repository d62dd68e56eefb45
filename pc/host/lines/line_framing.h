// How a real line carries characters and line conditions to the host: a tty read with
// PARMRK, and the "nullmodem" framing of a serial line over TCP. Both decoders keep their
// state between reads, so a mark or a message split across two reads is decoded whole.
#ifndef PC_HOST_LINES_LINE_FRAMING_H
#define PC_HOST_LINES_LINE_FRAMING_H

#include <cstddef>
#include <cstdint>

namespace pc::host {

// A received character with the pc::machine::RxFlag conditions it arrived with.
struct RxChar {
  std::uint8_t byte;
  std::uint8_t flags;
};

// A tty stream read with PARMRK and INPCK (and without IGNPAR, IGNBRK, BRKINT, ISTRIP):
// FF FF is a data 0xFF, FF 00 00 a break, FF 00 X a character X that arrived with a parity
// or framing error (the tty does not say which; it is reported as a parity error).
class ParmrkDecoder {
 public:
  // True with *out set when `byte` completes a character.
  bool feed(std::uint8_t byte, RxChar* out);

 private:
  int state_ = 0;  // 0 plain, 1 after FF, 2 after FF 00
};

// Line-state bits of a nullmodem message FF b (b other than FF). From the PC: RTS, DTR,
// break held. From the far side: CTS, DSR, a break.
constexpr std::uint8_t kNullmodemEscape = 0xFF;
constexpr std::uint8_t kNullmodemRts = 0x01;
constexpr std::uint8_t kNullmodemDtr = 0x02;
constexpr std::uint8_t kNullmodemBreak = 0x04;

// A nullmodem stream from the far side. A break is reported once, as the character a
// receiver reads for it, when the break bit of the line state comes on.
class NullmodemDecoder {
 public:
  bool feed(std::uint8_t byte, RxChar* out);

 private:
  bool escape_ = false;
  std::uint8_t state_ = 0;
};

// Writes one data byte in nullmodem framing into out[0..]; returns the length (1 or 2).
std::size_t nullmodem_encode(std::uint8_t byte, std::uint8_t out[2]);

}  // namespace pc::host

#endif
