// The "nullmodem" framing of a serial line over TCP: a data byte as itself, 0xFF as FF FF;
// FF b (b other than FF) a line-state message, sent at connect and on every change. From
// the PC the state bits are RTS, DTR and a break held; from the far side CTS, DSR and a
// break.
#ifndef LINE_CODECS_NULLMODEM_H
#define LINE_CODECS_NULLMODEM_H

#include <cstdint>
#include <vector>

#include "line_codecs/event.h"

namespace line_codecs {

constexpr std::uint8_t kNullmodemEscape = 0xFF;
constexpr std::uint8_t kNullmodemRts = 0x01;  // CTS from the far side
constexpr std::uint8_t kNullmodemDtr = 0x02;  // DSR from the far side
constexpr std::uint8_t kNullmodemBreak = 0x04;

// Appends one data byte (0xFF doubled).
void nullmodem_data(std::uint8_t byte, std::vector<std::uint8_t>* out);
// Appends a line-state message.
void nullmodem_state(std::uint8_t bits, std::vector<std::uint8_t>* out);

// Splits a nullmodem stream into kData and kState; it keeps its state between reads, so a
// pair split across two reads is decoded whole. A pair FF b with a bit above the three state
// bits comes from another protocol (IAC DO, IAC SB of Telnet): kForeign, never a line state,
// which would make a phantom break of every such command.
class NullmodemDecoder {
 public:
  Event feed(std::uint8_t byte);

 private:
  bool escape_ = false;
};

}  // namespace line_codecs

#endif
