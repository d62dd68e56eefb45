// How the sensor program's real lines carry characters and line state: the "nullmodem"
// framing of a serial line over TCP, and a tty's PARMRK marking of errors and breaks.
#ifndef SENSOR_PROGRAM_LINE_CODEC_H
#define SENSOR_PROGRAM_LINE_CODEC_H

#include <cstdint>
#include <vector>

namespace sensor_program {

// Line-state bits of a nullmodem message FF b. From the PC: RTS, DTR, break held. From the
// sensor's side: CTS, DSR, a break.
constexpr std::uint8_t kStateRtsCts = 0x01;
constexpr std::uint8_t kStateDtrDsr = 0x02;
constexpr std::uint8_t kStateBreak = 0x04;
constexpr std::uint8_t kEscape = 0xFF;

struct LineEvent {
  enum Kind { kNone, kData, kState, kError, kBreak } kind = kNone;
  std::uint8_t value = 0;  // the byte, or the state bits
};

// Appends one data byte in nullmodem framing (0xFF doubled).
void nullmodem_data(std::uint8_t byte, std::vector<std::uint8_t>* out);

// Splits a nullmodem stream into data bytes and line-state messages.
class NullmodemDecoder {
 public:
  LineEvent feed(std::uint8_t byte);

 private:
  bool escape_ = false;
};

// Splits a tty stream read with PARMRK (and without IGNPAR, IGNBRK, BRKINT): FF FF is a data
// 0xFF, FF 00 00 a break, FF 00 X a byte X received with a parity or framing error.
class ParmrkDecoder {
 public:
  LineEvent feed(std::uint8_t byte);

 private:
  int state_ = 0;
};

}  // namespace sensor_program

#endif
