// The decoders of a real line's input. They take one byte at a time and keep their state
// between calls, so a mark or a pair split across two reads decodes as if read whole.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "line_codecs/nullmodem.h"
#include "line_codecs/parmrk.h"
#include "pc/machine/line.h"

namespace {

using line_codecs::Event;
using Bytes = std::vector<std::uint8_t>;
// kind, value, flags
using Got = std::tuple<int, int, int>;

struct Case {
  const char* name;
  Bytes stream;
  std::vector<Got> want;
};

template <typename Decoder>
void check(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    Decoder d;
    std::vector<Got> got;
    for (std::uint8_t b : k.stream) {
      Event e = d.feed(b);
      if (e.kind != Event::kNone)
        got.emplace_back(e.kind, e.value, e.flags);
    }
    EXPECT_EQ(got, k.want) << k.name;
  }
}

constexpr int kData = Event::kData, kBreak = Event::kBreak, kState = Event::kState,
              kForeign = Event::kForeign;
constexpr int kParity = pc::machine::kRxParityError;

TEST(ParmrkDecoder, MarksBecomeEvents) {
  check<line_codecs::ParmrkDecoder>({
      {"plain", {0x10, 0x8F, 0x00}, {{kData, 0x10, 0}, {kData, 0x8F, 0}, {kData, 0x00, 0}}},
      {"data 0xFF",
       {0x41, 0xFF, 0xFF, 0x42},
       {{kData, 0x41, 0}, {kData, 0xFF, 0}, {kData, 0x42, 0}}},
      {"break",
       {0x41, 0xFF, 0x00, 0x00, 0x42},
       {{kData, 0x41, 0}, {kBreak, 0, 0}, {kData, 0x42, 0}}},
      {"parity error", {0xFF, 0x00, 0x37}, {{kData, 0x37, kParity}}},
      {"marked 0xFF after a data 0xFF",
       {0xFF, 0xFF, 0xFF, 0x00, 0xFF},
       {{kData, 0xFF, 0}, {kData, 0xFF, kParity}}},
      {"a byte the tty never puts after FF is data", {0xFF, 0x41}, {{kData, 0x41, 0}}},
  });
}

TEST(NullmodemDecoder, DataLineStatesAndForeignPairs) {
  check<line_codecs::NullmodemDecoder>({
      {"plain", {0x10, 0x45, 0x00}, {{kData, 0x10, 0}, {kData, 0x45, 0}, {kData, 0x00, 0}}},
      {"data 0xFF", {0xFF, 0xFF, 0x10}, {{kData, 0xFF, 0}, {kData, 0x10, 0}}},
      {"line states",
       {0xFF, 0x07, 0xFF, 0x06, 0x55, 0xFF, 0x03, 0xFF, 0x00},
       {{kState, 7, 0}, {kState, 6, 0}, {kData, 0x55, 0}, {kState, 3, 0}, {kState, 0, 0}}},
      // IAC DO BINARY, IAC SB: the second byte has bits above the state's.
      {"telnet commands",
       {0xFF, 0xFD, 0x00, 0xFF, 0xFA, 0x2C},
       {{kForeign, 0xFD, 0}, {kData, 0x00, 0}, {kForeign, 0xFA, 0}, {kData, 0x2C, 0}}},
  });
}

TEST(NullmodemEncode, OnlyTheEscapeIsDoubled) {
  Bytes out;
  for (std::uint8_t b : Bytes{0x00, 0xFF, 0x10, 0xFE})
    line_codecs::nullmodem_data(b, &out);
  line_codecs::nullmodem_state(line_codecs::kNullmodemRts | line_codecs::kNullmodemBreak, &out);
  EXPECT_EQ(out, (Bytes{0x00, 0xFF, 0xFF, 0x10, 0xFE, 0xFF, 0x05}));
}

}  // namespace
