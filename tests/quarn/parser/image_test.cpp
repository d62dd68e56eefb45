// The image checksum and the frames built around an image: the set message as handed to the
// transmit path, the erasure frame and the read request.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarn/parser.h"
#include "tests/quarn/parser/parser_fixture.h"

namespace {

typedef std::vector<UBYTE> Bytes;

Bytes Filled(UBYTE value) {
  return Bytes(SEEPROM_IMAGE_SIZE, value);
}

// The image as the loading procedure builds it from this binary's table (variant 1).
Bytes TableImage() {
  // A position the table does not name stays 0xFF, as in erased memory.
  Bytes image = Filled(0xFF);
  for (const ConfigData& entry : ConfigToLoad) {
    image[entry.addr] = entry.data;
  }
  return image;
}

// Five leading bytes, 126 of image, two of checksum and two closing bytes make 135. The count 0x00
// 0x80 is 128, the image with its checksum. An image byte of 0x10 is not doubled, since this is
// the frame as handed to the transmit path.
Bytes SetFrame(const Bytes& image, UBYTE msb, UBYTE lsb) {
  Bytes frame = {0x10, 0x8E, 0x10, 0x00, 0x80};
  for (UBYTE b : image) {
    frame.push_back(b);
  }
  for (UBYTE b : {msb, lsb, (UBYTE)0x10, (UBYTE)0x03}) {
    frame.push_back(b);
  }
  return frame;
}

// The checksum bytes are all ones like the image, not the 0xA566 that ComputeSEEPROMChksum gives
// for an image of 0xFF.
const Bytes kErasureFrame = SetFrame(Filled(0xFF), 0xFF, 0xFF);

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetParserState();
    // Puts the static set message back to its erased frame. ResetParserState does not touch it, so
    // an image sent by an earlier test would otherwise remain there.
    gliParserInit();
  }
};

struct ChecksumCase {
  const char* name;
  Bytes image;
  UINT16 checksum;
};

// Bytes not named are zero and add nothing to the sum, so a case shows the weight of the named
// ones alone.
Bytes WithBytes(std::vector<std::pair<int, UBYTE>> bytes) {
  Bytes image = Filled(0x00);
  for (const auto& b : bytes) {
    image[b.first] = b.second;
  }
  return image;
}

TEST_F(ImageTest, ChecksumOfImages) {
  // The sum starts at 0xA5A5 and adds 63 words, high byte first, modulo 65536. All 0xFF adds
  // 0xFFFF 63 times, which is the same as taking away 63: 0xA5A5 - 0x3F = 0xA566. In the carry
  // case 0x5A5B + 0xA5A5 = 0x10000, which leaves 0.
  const ChecksumCase cases[] = {
      {"all 0x00", Filled(0x00), 0xA5A5},
      {"all 0xFF", Filled(0xFF), 0xA566},
      {"high byte of the first word", WithBytes({{0, 0x01}}), 0xA6A5},
      {"low byte of the last word", WithBytes({{125, 0x01}}), 0xA5A6},
      {"carry out of 16 bits", WithBytes({{0, 0x5A}, {1, 0x5B}}), 0x0000},
      {"variant 1", TableImage(), 0x15E2},
  };
  for (const ChecksumCase& c : cases) {
    EXPECT_EQ(ComputeSEEPROMChksum(c.image.data()), c.checksum) << c.name;
  }
}

TEST_F(ImageTest, ChecksumDebugLineOnlyInDebugMode) {
  // 0x5B06 + 0xA5A5 = 0x100AB, cut to 0x00AB, so the printed line must also keep its leading
  // zeros.
  const Bytes small = WithBytes({{0, 0x5B}, {1, 0x06}});
  EXPECT_EQ(CaptureStdout([&] { ComputeSEEPROMChksum(small.data()); }), "");
  debug_mode = 1;
  EXPECT_EQ(CaptureStdout([&] { ComputeSEEPROMChksum(small.data()); }),
            "\nDM: SEEPROM checksum is 0x00ab\n");
  const Bytes variant = TableImage();
  EXPECT_EQ(CaptureStdout([&] { ComputeSEEPROMChksum(variant.data()); }),
            "\nDM: SEEPROM checksum is 0x15e2\n");
}

TEST_F(ImageTest, SetFrameCarriesTheImageAndItsChecksum) {
  const Bytes image = TableImage();
  debug_mode = 1;
  INT16 result = -1;
  const std::string output = CaptureStdout([&] { result = SetGPSConfig(image.data()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, "\nDM: SEEPROM checksum is 0x15e2\n");
  ASSERT_EQ(sent_frames.size(), 1u);
  EXPECT_EQ(sent_frames[0].bytes, SetFrame(image, 0x15, 0xE2));
}

TEST_F(ImageTest, ErasureSendsAllOnesWhateverTheImage) {
  const Bytes image = TableImage();
  // This first send leaves the table's image and checksum in the static message, so the erasure
  // after it has old bytes to overwrite.
  ASSERT_EQ(SetGPSConfig(image.data()), 0);
  SEEPROMErasureOnly = 1;
  // Debug mode is on so that a checksum computed on the erasure path would show its line; the
  // output must stay empty.
  debug_mode = 1;
  INT16 result = -1;
  const std::string output = CaptureStdout([&] { result = SetGPSConfig(image.data()); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(output, "");
  ASSERT_EQ(sent_frames.size(), 2u);
  // The checksum bytes of the previous send are overwritten too.
  EXPECT_EQ(sent_frames[1].bytes, kErasureFrame);
}

TEST_F(ImageTest, StartUpLeavesACompleteErasedFrame) {
  const Bytes image = TableImage();
  ASSERT_EQ(SetGPSConfig(image.data()), 0);
  ASSERT_EQ(sent_frames.size(), 1u);
  // The set message is static: after a new start-up the frame sent before reads as erased.
  gliParserInit();
  // Reads the message in place through the recorded address. The copy in bytes still holds the
  // frame as it was sent.
  const UBYTE* set_msg = sent_frames[0].address;
  EXPECT_EQ(Bytes(set_msg, set_msg + sizeof(SEEPROM_SET_MSG)), kErasureFrame);

  const UBYTE* read_msg = (const UBYTE*)&ReadMsg;
  EXPECT_EQ(Bytes(read_msg, read_msg + sizeof ReadMsg), (Bytes{0x10, 0x8E, 0x11, 0x10, 0x03}));
}

TEST_F(ImageTest, SetSEEPROMImageFillsImageAndChecksumOnly) {
  SEEPROM_SET_MSG msg;
  memset(&msg, 0x00, sizeof msg);
  SetSEEPROMImage(msg.SEEPROMData, 0xAB);
  const UBYTE* bytes = (const UBYTE*)&msg;
  for (size_t i = 0; i < sizeof msg; i++) {
    // Bytes 5 to 132 are the 126 of the image and the two of the checksum. The five before them
    // and the two after must stay zero.
    const bool filled = i >= 5 && i < 5 + 128;
    ASSERT_EQ(bytes[i], filled ? 0xAB : 0x00) << "frame byte " << i;
  }
}

TEST_F(ImageTest, IncompleteQueueingIsAFailure) {
  const Bytes image = TableImage();
  // The frame has 135 bytes, so the rows run from all queued to none queued. The result is 1 for a
  // shortfall of one byte as for the whole frame, never the count itself.
  const struct {
    INT16 unsent;
    INT16 result;
  } cases[] = {{0, 0}, {1, 1}, {134, 1}, {135, 1}};
  for (const auto& c : cases) {
    unsent_bytes = c.unsent;
    EXPECT_EQ(SetGPSConfig(image.data()), c.result) << c.unsent << " bytes not queued";
    SEEPROMErasureOnly = 1;
    EXPECT_EQ(SetGPSConfig(image.data()), c.result) << c.unsent << " erasure bytes not queued";
    // Cleared again so that the next row's first send takes the image path.
    SEEPROMErasureOnly = 0;
  }
}

}  // namespace
