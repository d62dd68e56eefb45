// The sensor program's line codecs: nullmodem framing and PARMRK marking.
#include "sensor/program/line_codec.h"

#include <gtest/gtest.h>

namespace {

using sensor_program::LineEvent;
using Bytes = std::vector<std::uint8_t>;

// Both decoders are made afresh for each call, so no half-read escape carries over. A byte that
// completes nothing yields kNone and is left out.
std::vector<std::pair<int, int>> events(const Bytes& in, bool parmrk) {
  sensor_program::NullmodemDecoder nm;
  sensor_program::ParmrkDecoder pm;
  std::vector<std::pair<int, int>> out;
  for (std::uint8_t b : in) {
    LineEvent e = parmrk ? pm.feed(b) : nm.feed(b);
    if (e.kind != LineEvent::kNone)
      out.emplace_back(e.kind, e.value);
  }
  return out;
}

TEST(Nullmodem, DoublesOnlyFF) {
  Bytes out;
  for (std::uint8_t b : Bytes{0x00, 0xFF, 0x10, 0xFE})
    sensor_program::nullmodem_data(b, &out);
  EXPECT_EQ(out, (Bytes{0x00, 0xFF, 0xFF, 0x10, 0xFE}));
}

TEST(Nullmodem, SplitsDataFromLineState) {
  // After a 0xFF, a second 0xFF means the data byte 0xFF, while another value is line state: FF 07
  // gives state 0x07 and FF 00 state zero.
  auto got = events({0x41, 0xFF, 0xFF, 0xFF, 0x07, 0x10, 0xFF, 0x03, 0xFF, 0x00}, false);
  std::vector<std::pair<int, int>> want = {
      {LineEvent::kData, 0x41}, {LineEvent::kData, 0xFF},  {LineEvent::kState, 0x07},
      {LineEvent::kData, 0x10}, {LineEvent::kState, 0x03}, {LineEvent::kState, 0x00},
  };
  EXPECT_EQ(got, want);
}

TEST(Parmrk, MarksErrorsAndBreaks) {
  // FF FF is the data byte 0xFF, FF 00 00 a break, and FF 00 8E the byte 0x8E with an error. The
  // last 0x00 follows no escape, so it is data.
  auto got = events({0x41, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x8E, 0x00}, true);
  std::vector<std::pair<int, int>> want = {
      {LineEvent::kData, 0x41},  {LineEvent::kData, 0xFF}, {LineEvent::kBreak, 0},
      {LineEvent::kError, 0x8E}, {LineEvent::kData, 0x00},
  };
  EXPECT_EQ(got, want);
}

}  // namespace
