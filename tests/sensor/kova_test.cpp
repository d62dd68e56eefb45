// The sensor's own framing, deframing and image checksum.
#include "sensor/kova.h"

#include <gtest/gtest.h>

#include "tests/support/images.h"

namespace {

using sensor::kova::Deframer;
using sensor::kova::Frame;
using sensor::kova::FrameStatus;
using Bytes = std::vector<std::uint8_t>;

// Checks the KOVA wire format in both directions with literal bytes, and the image checksum with
// values worked out by hand. Frames are built by sensor::kova::frame() and taken apart by a
// Deframer, which is fed one byte at a time and reports when a frame starts or ends. Most
// deframing tests go through deframe(), which gathers the finished frames and the count of bytes
// outside them; the last drives the Deframer directly to interrupt a frame halfway.
TEST(KovaFrame, StuffsEveryPayloadDleAndNothingElse) {
  struct Case {
    const char* what;
    std::uint8_t id;
    Bytes payload;
    Bytes wire;
  } cases[] = {
      {"no payload", 0x1F, {}, {0x10, 0x1F, 0x10, 0x03}},
      {"ETX in the payload is plain data", 0x1E, {0x03}, {0x10, 0x1E, 0x03, 0x10, 0x03}},
      {"DLE first", 0x8F, {0x10, 0x01}, {0x10, 0x8F, 0x10, 0x10, 0x01, 0x10, 0x03}},
      {"DLE last", 0x45, {0x01, 0x10}, {0x10, 0x45, 0x01, 0x10, 0x10, 0x10, 0x03}},
      {"DLE run", 0x45, {0x10, 0x10}, {0x10, 0x45, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03}},
  };
  for (const Case& c : cases) {
    // Only 10 is doubled: payload 10 01 under id 8F becomes 10 8F 10 10 01 10 03. A lone 03 needs
    // no stuffing, since it ends a frame only after an unpaired DLE.
    EXPECT_EQ(sensor::kova::frame(c.id, c.payload), c.wire) << c.what;
  }
}

TEST(KovaChecksum, FollowsTheImageRule) {
  std::uint8_t zeros[126] = {};
  std::uint8_t ones[126];
  memset(ones, 0xFF, sizeof ones);
  EXPECT_EQ(sensor::kova::image_checksum(zeros), 0xA5A5);
  // The 126 bytes make 63 words of FFFF, each worth -1 modulo 65536, so the sum is A5A5 - 3F =
  // A566.
  EXPECT_EQ(sensor::kova::image_checksum(ones), 0xA566);
  // Words are big-endian: a 1 in an even position weighs 256.
  zeros[0] = 1;
  // Offset 125 is the low half of the last word and adds 1; with the 256 from offset 0 that makes
  // 0101.
  zeros[125] = 1;
  EXPECT_EQ(sensor::kova::image_checksum(zeros), 0xA5A5 + 0x0101);
  for (int v = 1; v <= 6; ++v) {
    EXPECT_EQ(sensor::kova::image_checksum(test_support::variant_image(v).data()),
              test_support::variant_checksum(v))
        << "variant " << v;
  }
}

struct Seen {
  std::vector<Frame> frames;
  std::size_t stray = 0;
};

// The default capacity of 16 payload bytes is more than the short frames here need.
Seen deframe(const Bytes& bytes, std::size_t capacity = 16) {
  Deframer d(capacity);
  Seen s;
  for (std::uint8_t b : bytes) {
    Frame f;
    Deframer::Result r = d.feed(b, &f);
    // Tested apart from started, because one byte can do both: an id after a DLE cuts the open
    // frame and begins the next.
    if (r.ended)
      s.frames.push_back(f);
    if (r.started)
      s.stray += d.take_stray();
  }
  // Picks up stray bytes that no later frame start has collected.
  s.stray += d.take_stray();
  return s;
}

TEST(KovaDeframer, UnstuffsAndDelimits) {
  Seen s = deframe({0x10, 0x45, 0x01, 0x10, 0x10, 0x03, 0x10, 0x03});
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].id, 0x45);
  EXPECT_EQ(s.frames[0].payload, (Bytes{0x01, 0x10, 0x03}));
  EXPECT_EQ(s.frames[0].length, 3u);
  // wire counts the bytes as sent: 2 to open, 4 for the stuffed payload of 3, and 2 to close.
  EXPECT_EQ(s.frames[0].wire, 8u);
  EXPECT_EQ(s.frames[0].status, FrameStatus::kOk);
  EXPECT_EQ(s.stray, 0u);
}

TEST(KovaDeframer, NewFrameCutsTheOneInProgress) {
  Seen s = deframe({0x10, 0x8F, 0x12, 0x10, 0x45, 0x07, 0x10, 0x03});
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[0].id, 0x8F);
  EXPECT_EQ(s.frames[0].status, FrameStatus::kCut);
  EXPECT_EQ(s.frames[0].wire, 3u);  // the cutting DLE opens the next frame
  EXPECT_EQ(s.frames[1].id, 0x45);
  EXPECT_EQ(s.frames[1].payload, Bytes{0x07});
  EXPECT_EQ(s.frames[1].wire, 5u);
}

TEST(KovaDeframer, BytesOutsideFramesAreStray) {
  // Text, then DLE DLE and DLE ETX with no frame open, then a frame.
  Seen s = deframe({'A', 'B', 0x10, 0x10, 0x10, 0x03, 0x03, 0x10, 0x1F, 0x10, 0x03});
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].id, 0x1F);
  // The seven are A, B, 10 10, 10 03 and the lone 03; the DLE that opens the frame is not among
  // them.
  EXPECT_EQ(s.stray, 7u);
}

TEST(KovaDeframer, OverlongFrameIsMarkedAndKeepsItsLength) {
  Bytes wire = {0x10, 0x45};
  for (int i = 0; i < 20; ++i)
    wire.push_back(0x10), wire.push_back(0x10);
  wire.push_back(0x10);
  wire.push_back(0x03);
  Seen s = deframe(wire, 16);
  ASSERT_EQ(s.frames.size(), 1u);
  EXPECT_EQ(s.frames[0].status, FrameStatus::kOverflow);
  // Length goes on counting unstuffed bytes past the capacity, while the stored payload stops at
  // 16.
  EXPECT_EQ(s.frames[0].length, 20u);
  EXPECT_EQ(s.frames[0].payload.size(), 16u);
  // 2 to open, 20 doubled DLEs making 40, and 2 to close.
  EXPECT_EQ(s.frames[0].wire, 44u);
}

TEST(KovaDeframer, AbandonDropsOnlyAFrameInProgress) {
  Deframer d(16);
  Frame f;
  EXPECT_FALSE(d.abandon(FrameStatus::kBreak, &f));
  d.feed(0x10, &f);
  d.feed(0x8E, &f);
  // Leaves the frame halfway through a DLE pair, so abandon() has to forget the pending DLE as
  // well as the frame.
  d.feed(0x10, &f);
  ASSERT_TRUE(d.abandon(FrameStatus::kBreak, &f));
  EXPECT_EQ(f.id, 0x8E);
  EXPECT_EQ(f.status, FrameStatus::kBreak);
  // After it, an ETX is a stray byte, not the end of the dropped frame.
  EXPECT_FALSE(d.feed(0x03, &f).ended);
  // Only the 03 is stray; the three bytes before it belonged to the dropped frame.
  EXPECT_EQ(d.take_stray(), 1u);
}

}  // namespace
