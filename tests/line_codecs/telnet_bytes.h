// Telnet byte strings for the codec tests.
#ifndef TESTS_LINE_CODECS_TELNET_BYTES_H
#define TESTS_LINE_CODECS_TELNET_BYTES_H

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "line_codecs/telnet.h"

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, SB = 250, SE = 240,
                       NOP = 241, CPO = 44;

// SB COM-PORT-OPTION cmd value... SE, with IAC in the value doubled.
inline Bytes sb(std::uint8_t cmd, const Bytes& value) {
  Bytes out = {IAC, SB, CPO, cmd};
  for (std::uint8_t b : value)
    line_codecs::telnet::Parser::data(b, &out);
  out.insert(out.end(), {IAC, SE});
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

#endif
