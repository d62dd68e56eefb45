// The decoders of a real line's input, fed whole and split at every place a read can end.
#include <gtest/gtest.h>

#include <vector>

#include "pc/host/lines/line_framing.h"
#include "pc/machine/line.h"

namespace {

using pc::host::RxChar;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kBreakFlags = pc::machine::kRxBreak | pc::machine::kRxFramingError;

struct Case {
  const char* name;
  Bytes stream;
  std::vector<RxChar> want;
};

template <typename Decoder>
std::vector<RxChar> decode_in_two_reads(const Bytes& stream, std::size_t split) {
  Decoder d;
  std::vector<RxChar> got;
  RxChar c;
  // The decoder lives across the two reads, as it does across the line's reads.
  for (std::size_t i = 0; i < split; ++i) {
    if (d.feed(stream[i], &c))
      got.push_back(c);
  }
  for (std::size_t i = split; i < stream.size(); ++i) {
    if (d.feed(stream[i], &c))
      got.push_back(c);
  }
  return got;
}

template <typename Decoder>
void check(const std::vector<Case>& cases) {
  for (const Case& k : cases) {
    for (std::size_t split = 0; split <= k.stream.size(); ++split) {
      std::vector<RxChar> got = decode_in_two_reads<Decoder>(k.stream, split);
      ASSERT_EQ(got.size(), k.want.size()) << k.name << ", split at " << split;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].byte, k.want[i].byte) << k.name << " #" << i << " split " << split;
        EXPECT_EQ(got[i].flags, k.want[i].flags) << k.name << " #" << i << " split " << split;
      }
    }
  }
}

TEST(ParmrkDecoder, MarksBecomeFlagsWhereverTheReadEnds) {
  check<pc::host::ParmrkDecoder>({
      {"plain", {0x10, 0x8F, 0x00}, {{0x10, 0}, {0x8F, 0}, {0x00, 0}}},
      {"data 0xFF", {0x41, 0xFF, 0xFF, 0x42}, {{0x41, 0}, {0xFF, 0}, {0x42, 0}}},
      {"break", {0x41, 0xFF, 0x00, 0x00, 0x42}, {{0x41, 0}, {0x00, kBreakFlags}, {0x42, 0}}},
      {"parity error", {0xFF, 0x00, 0x37}, {{0x37, pc::machine::kRxParityError}}},
      {"marked 0xFF after a data 0xFF",
       {0xFF, 0xFF, 0xFF, 0x00, 0xFF},
       {{0xFF, 0}, {0xFF, pc::machine::kRxParityError}}},
  });
}

TEST(NullmodemDecoder, StateMessagesAreNoDataAndABreakIsOneCharacter) {
  check<pc::host::NullmodemDecoder>({
      {"plain", {0x10, 0x45, 0x00}, {{0x10, 0}, {0x45, 0}, {0x00, 0}}},
      {"data 0xFF", {0xFF, 0xFF, 0x10}, {{0xFF, 0}, {0x10, 0}}},
      {"line state only", {0xFF, 0x03, 0x44}, {{0x44, 0}}},
      // The far side holds the break over two messages (a modem line changed meanwhile),
      // then drops it and sends a second one.
      {"breaks",
       {0xFF, 0x07, 0xFF, 0x06, 0x55, 0xFF, 0x03, 0xFF, 0x07},
       {{0x00, kBreakFlags}, {0x55, 0}, {0x00, kBreakFlags}}},
  });
}

TEST(NullmodemEncode, OnlyTheEscapeIsDoubled) {
  std::uint8_t out[2];
  ASSERT_EQ(pc::host::nullmodem_encode(0xFE, out), 1u);
  EXPECT_EQ(out[0], 0xFE);
  ASSERT_EQ(pc::host::nullmodem_encode(0xFF, out), 2u);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
}

}  // namespace
