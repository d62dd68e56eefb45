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
  // kFormat: the line format was set; kPurge: the characters not yet given to the sensor
  // are to be dropped (both Telnet with the Com Port Control Option only).
  enum Kind { kNone, kData, kState, kError, kBreak, kFormat, kPurge } kind = kNone;
  std::uint8_t value = 0;  // the byte, or the state bits
};

// Appends one data byte in nullmodem framing (0xFF doubled).
void nullmodem_data(std::uint8_t byte, std::vector<std::uint8_t>* out);

// Splits a nullmodem stream into data bytes and line-state messages. A pair FF b with b
// above 7 (RTS, DTR and break are the only state bits) comes from another protocol, such as
// a Telnet client's IAC DO: it is dropped rather than read as a line state, which would
// make a phantom break of every IAC DO and IAC SB.
class NullmodemDecoder {
 public:
  LineEvent feed(std::uint8_t byte);
  // True once such a foreign pair was seen.
  bool foreign() const { return foreign_; }

 private:
  bool escape_ = false;
  bool foreign_ = false;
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
