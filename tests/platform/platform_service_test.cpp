// The port service: received bytes from the ring into the framer, in order, a refused byte
// held back, the poll countdown of the waits, and the answer waits' service that frames only
// what came before the request left.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake_framer.h"
#include "ilib/gpslib.h"
#include "machine_fixture.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class ServiceTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fake_framer::reset();
    WaitTicker = 0;
    PlatInit(1, 0);
  }
  // The service keeps a held byte from one call to the next; take it so the next test
  // starts with none.
  void TearDown() override {
    fake_framer::reset();
    PlatServiceGPS();
    WaitTicker = 0;
    MachineTest::TearDown();
  }

  void receive(const Bytes& bytes) {
    const std::int16_t expected = static_cast<std::int16_t>(serial_rx_char_cnt() + bytes.size());
    peer_->send(pc::testing::now(), bytes);
    pc::testing::run_until([&] { return serial_rx_char_cnt() >= expected; }, kSecond);
    ASSERT_EQ(serial_rx_char_cnt(), expected);
  }
};

TEST_F(ServiceTest, RefusedByteIsHeldAndOfferedFirstOnTheNextCall) {
  receive({'A', 'B', 'C', 'D'});
  int refusals = 2;
  fake_framer::refuse = [&](std::uint8_t b) { return b == 'B' && refusals-- > 0; };

  PlatServiceGPS();
  EXPECT_EQ(fake_framer::offered, (Bytes{'A', 'B'}));
  EXPECT_EQ(serial_rx_char_cnt(), 2);

  receive({'E'});
  PlatServiceGPS();
  EXPECT_EQ(fake_framer::offered, (Bytes{'A', 'B', 'B'}));
  EXPECT_EQ(serial_rx_char_cnt(), 3);

  PlatServiceGPS();
  EXPECT_EQ(fake_framer::offered, (Bytes{'A', 'B', 'B', 'B', 'C', 'D', 'E'}));
  EXPECT_EQ(serial_rx_char_cnt(), 0);

  PlatServiceGPS();
  EXPECT_EQ(fake_framer::offered.size(), 7u);
}

TEST_F(ServiceTest, WaitTickerCountsCallsAndStopsAtZero) {
  WaitTicker = 3;
  std::vector<int> seen;
  for (int i = 0; i < 5; ++i) {
    PlatServiceGPS();
    seen.push_back(WaitTicker);
  }
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 0, 0, 0}));
}

TEST_F(ServiceTest, NestedCallOnlyCountsWaitTicker) {
  receive({'X', 'Y'});
  WaitTicker = 10;
  int ticker_inside = -1;
  std::int16_t waiting_before = -1, waiting_after = -1;
  std::size_t offered_before = 0, offered_after = 0;
  fake_framer::inside = [&](std::uint8_t b) {
    if (b != 'X')
      return;
    waiting_before = serial_rx_char_cnt();
    offered_before = fake_framer::offered.size();
    PlatServiceGPS();
    ticker_inside = WaitTicker;
    waiting_after = serial_rx_char_cnt();
    offered_after = fake_framer::offered.size();
  };

  PlatServiceGPS();
  EXPECT_EQ(ticker_inside, 8);
  EXPECT_EQ(waiting_before, 1);
  EXPECT_EQ(waiting_after, 1);
  EXPECT_EQ(offered_after, offered_before);
  EXPECT_EQ(fake_framer::offered, (Bytes{'X', 'Y'}));
  EXPECT_EQ(WaitTicker, 8);
}

// Before the request's last character has started, everything waiting is before it; once it
// has, only what was stored until then, a refused byte of those included, and 0 says that all
// of it is framed. What came after waits in the ring for the plain service.
TEST_F(ServiceTest, AnswerServiceFramesOnlyWhatCameBeforeTheLastCharacterStarted) {
  receive({'A'});
  ASSERT_EQ(PlatSendBlkToGPS(Bytes{0x10, 0x1F, 0x10, 0x03}.data(), 4), 0);
  EXPECT_EQ(PlatServiceGPSBeforeLastSent(), -1) << "the request has not left";
  EXPECT_EQ(fake_framer::offered, (Bytes{'A'}));

  receive({'B', 'C'});
  pc::testing::run_until([&] { return peer_->bytes().size() == 4; }, kSecond);
  receive({'D', 'E'});
  int refusals = 1;
  fake_framer::refuse = [&](std::uint8_t b) { return b == 'C' && refusals-- > 0; };
  EXPECT_EQ(PlatServiceGPSBeforeLastSent(), 2);
  EXPECT_EQ(fake_framer::offered, (Bytes{'A', 'B', 'C'}));
  EXPECT_EQ(PlatServiceGPSBeforeLastSent(), 1) << "the refused byte again";
  EXPECT_EQ(PlatServiceGPSBeforeLastSent(), 0);
  EXPECT_EQ(fake_framer::offered, (Bytes{'A', 'B', 'C', 'C'}));
  EXPECT_EQ(serial_rx_char_cnt(), 2);

  PlatServiceGPS();
  EXPECT_EQ(fake_framer::offered, (Bytes{'A', 'B', 'C', 'C', 'D', 'E'}));
  EXPECT_EQ(PlatServiceGPSBeforeLastSent(), 0);
}

}  // namespace
