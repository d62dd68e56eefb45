// What a received packet does to the status flags and the read-back store.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "quarn/parser.h"
#include "tests/quarn/parser/parser_fixture.h"

namespace {

// kNothing means that no flag is set and the read-back store keeps its bytes.
enum Effect { kNothing, kReset, kAccepted, kRejected, kReadBack };

// The count leaves out the packet id but includes first_byte, which is the sub-id in a 0x8F
// packet.
struct ReportCase {
  UBYTE id;
  UBYTE first_byte;
  INT16 count;
  Effect effect;
};

std::ostream& operator<<(std::ostream& os, const ReportCase& c) {
  return os << "packet 0x" << std::hex << int(c.id) << " first byte 0x" << int(c.first_byte)
            << std::dec << " with " << c.count << " data bytes";
}

// Each length that has an effect is also tried one short, one long and at zero. The read-back's
// 131 is one sub-id, two count bytes, 126 of image and two of checksum. The 0x8E rows carry
// sub-ids and lengths that would count under 0x8F.
const ReportCase kCases[] = {
    {0x45, 0x00, 10, kReset},    {0x45, 0x00, 9, kNothing},    {0x45, 0x00, 11, kNothing},
    {0x45, 0x00, 0, kNothing},   {0x8F, 0x12, 1, kAccepted},   {0x8F, 0x12, 0, kNothing},
    {0x8F, 0x12, 2, kNothing},   {0x8F, 0x13, 1, kRejected},   {0x8F, 0x13, 0, kNothing},
    {0x8F, 0x13, 2, kNothing},   {0x8F, 0x11, 131, kReadBack}, {0x8F, 0x11, 130, kNothing},
    {0x8F, 0x11, 132, kNothing}, {0x8F, 0x11, 0, kNothing},    {0x8F, 0x10, 131, kNothing},
    {0x8F, 0x10, 1, kNothing},   {0x8F, 0x14, 1, kNothing},    {0x8E, 0x10, 131, kNothing},
    {0x8E, 0x12, 1, kNothing},   {0x8E, 0x11, 131, kNothing},  {0x46, 0x00, 10, kNothing},
    {0x8F, 0x12, 350, kNothing},
};

class ReportTest : public ::testing::TestWithParam<ReportCase> {
 protected:
  void SetUp() override { ResetParserState(); }
};

TEST_P(ReportTest, ExactIdSubIdAndLengthOnly) {
  const ReportCase& c = GetParam();
  // The buffer has 350 bytes in every row, the largest count, so only the count passed tells the
  // lengths apart. Its filling of 0x10 differs from the store's 0xEE, so anything copied shows up.
  std::vector<UBYTE> data(350, 0x10);
  data[0] = c.first_byte;
  memset(&RcvMsg, 0xEE, sizeof RcvMsg);
  SEEPROM_RCV_MSG before = RcvMsg;

  gliProcessPkt(c.id, data.data(), c.count);

  EXPECT_EQ(GPSHasReset, c.effect == kReset ? 1 : 0);
  EXPECT_EQ(SEEPROMSetSuccess, c.effect == kAccepted ? 1 : 0);
  EXPECT_EQ(SEEPROMSetFail, c.effect == kRejected ? 1 : 0);
  EXPECT_EQ(SEEPROMConfigAvail, c.effect == kReadBack ? 1 : 0);
  // Checked in both directions: a read-back must change the store, and every other packet must
  // leave it byte for byte.
  EXPECT_EQ(memcmp(&RcvMsg, &before, sizeof RcvMsg) != 0, c.effect == kReadBack);
  EXPECT_EQ(debug_mode | SEEPROMErasureOnly | DisplayCurrentSEEPROMContents | JustForceKOVAMode |
                JamVersionMsg | ContinuousToggle | SkipBreak,
            0);
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportTest, ::testing::ValuesIn(kCases));

// Steps of 7 modulo 256 give the 126 image positions different values, so a byte stored out of
// place is noticed: with seed 3, position 36 holds 255 and position 37 holds 6. The last two bytes
// are not computed from the image; they only have to arrive unchanged.
std::vector<UBYTE> ReadBackPayload(UBYTE seed) {
  std::vector<UBYTE> data = {0x11, 0x00, 0x80};
  for (int i = 0; i < SEEPROM_IMAGE_SIZE; i++) {
    data.push_back((UBYTE)(i * 7 + seed));
  }
  data.push_back(0xAB);
  data.push_back(seed);
  return data;
}

void ExpectStored(const std::vector<UBYTE>& data) {
  EXPECT_EQ(RcvMsg.MsgSubID, data[0]);
  EXPECT_EQ(RcvMsg.MSBNumBytes, data[1]);
  EXPECT_EQ(RcvMsg.LSBNumBytes, data[2]);
  EXPECT_EQ(std::vector<UBYTE>(RcvMsg.SEEPROMData, RcvMsg.SEEPROMData + SEEPROM_IMAGE_SIZE),
            std::vector<UBYTE>(data.begin() + 3, data.begin() + 3 + SEEPROM_IMAGE_SIZE));
  // The checksum follows the three leading bytes and the 126 of the image, hence offsets 129 and
  // 130.
  EXPECT_EQ(RcvMsg.MSBChksum, data[129]);
  EXPECT_EQ(RcvMsg.LSBChksum, data[130]);
}

TEST(ReadBackTest, FillsTheStoreButNeverItsDelimiters) {
  ResetParserState();
  memset(&RcvMsg, 0xEE, sizeof RcvMsg);

  std::vector<UBYTE> first = ReadBackPayload(3);
  gliProcessPkt(0x8F, first.data(), (INT16)first.size());
  ExpectStored(first);
  EXPECT_EQ(SEEPROMConfigAvail, 1);

  // A later read-back replaces the whole store.
  std::vector<UBYTE> second = ReadBackPayload(0x10);
  // The count bytes now differ from the first packet's 0x00 0x80, so a store that kept the old
  // ones would fail. They no longer match the real length either, and the packet must still be
  // stored.
  second[1] = 0x12;
  second[2] = 0x34;
  gliProcessPkt(0x8F, second.data(), (INT16)second.size());
  ExpectStored(second);

  // The packet data carries no framing bytes, so these four must still hold the filling from
  // before the first packet.
  for (UBYTE b :
       {RcvMsg.Header.MsgDelim, RcvMsg.Header.MsgID, RcvMsg.Tail.MsgDelim, RcvMsg.Tail.MsgEnd}) {
    EXPECT_EQ(b, 0xEE);
  }
}

TEST(RequestHooksTest, AcceptEveryRequestAndHoldNoBlock) {
  GPS_REQ_DATA block;
  memset(&block, 0, sizeof block);
  // Both ends of the INT16 range and two values between them, each with a block and with null: the
  // answer depends on neither.
  for (INT16 id : {(INT16)-32768, (INT16)0, (INT16)7, (INT16)32767}) {
    EXPECT_EQ(gliProcessRequest(id, &block), 0);
    EXPECT_EQ(gliProcessRequest(id, nullptr), 0);
  }
  EXPECT_EQ(gliRemoveRequestBlk(&block), nullptr);
  EXPECT_EQ(gliRemoveRequestBlk(nullptr), nullptr);
}

}  // namespace
