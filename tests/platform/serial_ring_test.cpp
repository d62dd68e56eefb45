// The two rings with the interrupt routine really moving the bytes between them and the UART.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine_fixture.h"

namespace {

// A pattern whose period (251) divides no ring length, so a byte out of place by a whole
// ring shows.
std::vector<std::uint8_t> pattern(std::size_t n, std::size_t from = 0) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<std::uint8_t>((from + i) % 251);
  return bytes;
}

class RingTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    do_serial_hw_initialization(1, 9600, 8, 1, 1);
    pc::testing::run_for(kMilli);
  }

  // Runs virtual time until `count` bytes wait in the receive ring, or five seconds have passed.
  static void wait_received(std::int16_t count) {
    pc::testing::run_until([&] { return serial_rx_char_cnt() >= count; }, 5 * kSecond);
  }

  std::vector<std::uint8_t> read_all() {
    std::vector<std::uint8_t> bytes;
    for (std::int16_t c = getchar_serial(); c != -1; c = getchar_serial()) {
      bytes.push_back(static_cast<std::uint8_t>(c));
    }
    return bytes;
  }
};

TEST_F(RingTest, TransmitRingHolds1023BytesAndRefusesThe1024th) {
  mask_com1();
  for (int i = 0; i < 1023; ++i)
    ASSERT_EQ(putchar_serial(static_cast<std::uint8_t>(i)), 1) << i;
  EXPECT_EQ(putchar_serial(0xEE), 0);
  EXPECT_EQ(serial_tx_char_cnt(), 1023);
  EXPECT_EQ(serial_tx_buff_free_space(), 0);
  EXPECT_EQ(tx_insert_count, 1024);
  EXPECT_EQ(pc::testing::machine().com(0).ier(), 0x0B);

  unmask_com1();
  const std::vector<std::uint8_t> sent = line_bytes(1023);
  std::vector<std::uint8_t> expected(1023);
  for (int i = 0; i < 1023; ++i)
    expected[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(serial_tx_char_cnt(), 0);
  EXPECT_EQ(pc::testing::machine().com(0).ier(), 0x09);
}

TEST_F(RingTest, TransmitStreamKeepsItsOrderThroughTheWrap) {
  const std::vector<std::uint8_t> stream = pattern(3000);
  std::size_t queued = 0;
  while (queued < stream.size()) {
    while (queued < stream.size() && putchar_serial(stream[queued]))
      ++queued;
    pc::testing::run_for(200 * kMilli);
  }
  EXPECT_EQ(line_bytes(stream.size()), stream);
  EXPECT_EQ(serial_tx_char_cnt(), 0);
}

// The interrupt stays on until the transmitter has taken the last byte from its holding
// register, so that the routine sees that moment.
TEST_F(RingTest, TransmitInterruptOffOnceTheLastByteHasGoneIntoTheShiftRegister) {
  puts_serial("");
  EXPECT_EQ(tx_insert_count, 0);
  EXPECT_EQ(pc::testing::machine().com(0).ier(), 0x09);

  puts_serial("KOVA");
  EXPECT_EQ(tx_insert_count, 4);
  EXPECT_EQ(pc::testing::machine().com(0).ier(), 0x0B);
  pc::testing::run_until([] { return serial_tx_char_cnt() == 0; }, kSecond);
  EXPECT_EQ(pc::testing::machine().com(0).ier(), 0x0B) << "the last byte is still held";
  pc::testing::run_until([&] { return peer_->bytes().size() == 3; }, kSecond);
  pc::testing::run_for(10 * 1000);
  EXPECT_EQ(pc::testing::machine().com(0).ier(), 0x09);
  EXPECT_EQ(line_bytes(4), (std::vector<std::uint8_t>{'K', 'O', 'V', 'A'}));
}

TEST_F(RingTest, ReceiveStreamKeepsItsOrderThroughTheWrap) {
  const std::vector<std::uint8_t> stream = pattern(3000);
  peer_->send(pc::testing::now(), stream);
  std::vector<std::uint8_t> received;
  while (received.size() < stream.size() && (peer_->queued() > 0 || serial_rx_char_cnt() > 0)) {
    pc::testing::run_for(300 * kMilli);
    const std::vector<std::uint8_t> piece = read_all();
    received.insert(received.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(received, stream);
  EXPECT_EQ(serial_rx_char_cnt(), 0);
}

TEST_F(RingTest, ReceivedByteBeyond1023WaitingIsDropped) {
  const std::vector<std::uint8_t> stream = pattern(1100);
  peer_->send(pc::testing::now(), stream);
  pc::testing::run_until([&] { return peer_->queued() == 0; }, 2 * kSecond);
  pc::testing::run_for(10 * kMilli);
  EXPECT_EQ(serial_rx_char_cnt(), 1023);
  EXPECT_EQ(get_desired_char_serial(1022), stream[1022]);
  EXPECT_EQ(read_all(), std::vector<std::uint8_t>(stream.begin(), stream.begin() + 1023));
}

TEST_F(RingTest, EmptyReceiveRing) {
  EXPECT_EQ(getchar_serial(), -1);
  EXPECT_EQ(get_desired_char_serial(0), 0xFFFF);
  EXPECT_EQ(serial_rx_char_cnt(), 0);
}

TEST_F(RingTest, ReceivedFFIsAByteNotTheEmptyResult) {
  peer_->send(pc::testing::now(), std::vector<std::uint8_t>{0xFF, 0x00});
  wait_received(2);
  EXPECT_EQ(get_desired_char_serial(0), 0x00FF);
  EXPECT_EQ(getchar_serial(), 255);
  EXPECT_EQ(getchar_serial(), 0);
  EXPECT_EQ(getchar_serial(), -1);
}

// The peek at offset k shows the byte the (k + 1)-th following read returns. The second case
// starts the tail near the end of the ring so that the offsets reach past the wrap.
TEST_F(RingTest, PeekMatchesTheFollowingReadsAlsoAcrossTheWrap) {
  for (std::size_t lead : {std::size_t{0}, std::size_t{1000}}) {
    SCOPED_TRACE(lead);
    boot(pc::testing::kImrMasked);
    do_serial_hw_initialization(1, 9600, 8, 1, 1);
    if (lead > 0) {
      peer_->send(pc::testing::now(), pattern(lead, 7));
      wait_received(static_cast<std::int16_t>(lead));
      ASSERT_EQ(read_all().size(), lead);
    }
    const std::vector<std::uint8_t> waiting = pattern(60, lead);
    peer_->send(pc::testing::now(), waiting);
    wait_received(60);
    ASSERT_EQ(serial_rx_char_cnt(), 60);

    std::vector<std::uint16_t> peeked;
    for (std::int16_t k = 0; k < 60; ++k)
      peeked.push_back(get_desired_char_serial(k));
    EXPECT_EQ(get_desired_char_serial(60), 0xFFFF);
    EXPECT_EQ(get_desired_char_serial(-1), 0xFFFF);
    EXPECT_EQ(serial_rx_char_cnt(), 60);

    std::vector<std::uint16_t> read;
    for (int k = 0; k < 60; ++k)
      read.push_back(static_cast<std::uint16_t>(getchar_serial()));
    EXPECT_EQ(peeked, read);
    EXPECT_EQ(read, std::vector<std::uint16_t>(waiting.begin(), waiting.end()));
  }
}

// What was flushed never comes out; the rings go on working from their start; a flush made
// with interrupts disabled leaves them disabled.
TEST_F(RingTest, FlushEmptiesEachRingOnItsOwn) {
  peer_->send(pc::testing::now(), pattern(5));
  wait_received(5);
  mask_com1();
  puts_serial("abc");
  ASSERT_EQ(serial_tx_char_cnt(), 3);

  flush_rx_serial_buffer();
  EXPECT_EQ(serial_rx_char_cnt(), 0);
  EXPECT_EQ(getchar_serial(), -1);
  EXPECT_EQ(serial_tx_char_cnt(), 3);

  pc_disable();
  flush_tx_serial_buffer();
  EXPECT_FALSE(pc::testing::interrupt_flag());
  pc_enable();
  EXPECT_EQ(serial_tx_char_cnt(), 0);
  EXPECT_EQ(serial_tx_buff_free_space(), 1023);

  unmask_com1();
  puts_serial("xy");
  EXPECT_EQ(line_bytes(2), (std::vector<std::uint8_t>{'x', 'y'}));
  peer_->send(pc::testing::now(), pattern(3, 100));
  wait_received(3);
  EXPECT_EQ(read_all(), pattern(3, 100));
  pc::testing::run_for(100 * kMilli);
  EXPECT_EQ(peer_->bytes().size(), 2u);
}

// The interrupt routine marks the receive ring when the transmitter takes the last byte
// queued into its shift register: a byte that arrived while that byte still waited in the
// holding register was stored before, one that arrived after it started is not, however late
// the main line looks.
TEST_F(RingTest, BytesStoredBeforeTheLastByteStartedAreCountedHoweverLateTheMainLineLooks) {
  const pc::machine::Nanos c = pc::machine::char_nanos(pc::testing::machine().com(0).format());
  UBYTE started = 1;
  peer_->send(pc::testing::now(), pattern(3));
  wait_received(3);
  EXPECT_EQ(serial_rx_before_last_start(&started), 3);
  EXPECT_EQ(started, 0) << "nothing sent yet";

  // 1 goes into the shift register at once and 2 into the holding register; 3 follows when 1
  // has left, 4 when 2 has: 4 is written a character time before it starts.
  const std::vector<std::uint8_t> request = pattern(4, 100);
  for (std::uint8_t byte : request)
    ASSERT_EQ(putchar_serial(byte), 1);
  ASSERT_EQ(line_bytes(1).size(), 1u);
  const pc::machine::Nanos started_at = peer_->bytes()[0].t + 2 * c;  // 4 starts
  peer_->send(started_at - c / 2, 200);
  peer_->send(started_at + c / 2, pattern(4, 201));
  pc::testing::run_until([&] { return serial_rx_char_cnt() == 4; }, kSecond);
  ASSERT_EQ(serial_tx_char_cnt(), 0) << "4 is in the holding register";
  EXPECT_EQ(serial_rx_before_last_start(&started), 4);
  EXPECT_EQ(started, 0) << "marked before the last byte started";

  pc::testing::run_for(20 * kMilli);
  ASSERT_EQ(line_bytes(4), request);
  ASSERT_EQ(serial_rx_char_cnt(), 8);
  EXPECT_EQ(serial_rx_before_last_start(&started), 4);
  EXPECT_EQ(started, 1);
  (void)getchar_serial();
  (void)getchar_serial();
  EXPECT_EQ(serial_rx_before_last_start(&started), 2);
  (void)getchar_serial();
  (void)getchar_serial();
  EXPECT_EQ(serial_rx_before_last_start(&started), 0);
  EXPECT_EQ(getchar_serial(), 201);
  EXPECT_EQ(serial_rx_before_last_start(&started), 0) << "an answer byte taken is not before";
  EXPECT_EQ(started, 1);

  // A byte queued later is the new last one; an idle transmitter takes it at once.
  ASSERT_EQ(putchar_serial(0x55), 1);
  EXPECT_EQ(started, 1);
  pc::testing::run_for(10 * 1000);
  EXPECT_EQ(serial_rx_before_last_start(&started), 3);
  EXPECT_EQ(started, 1);
  flush_rx_serial_buffer();
  EXPECT_EQ(serial_rx_before_last_start(&started), 0);

  // A flush forgets the mark with the bytes it drops.
  mask_com1();
  puts_serial("ab");
  flush_tx_serial_buffer();
  EXPECT_EQ(serial_rx_before_last_start(&started), 0);
  EXPECT_EQ(started, 0);
  unmask_com1();
}

// The transmit side of the interrupt routine reads LSR too, which clears its error bits: a byte
// that arrives with a parity error just as the routine serves the transmitter still comes out
// as lost, wherever in the routine it lands.
TEST_F(RingTest, AByteWithALineErrorIsLostWhereverItLandsInTheTransmitRoutine) {
  const pc::machine::Nanos c = pc::machine::char_nanos(pc::testing::machine().com(0).format());
  for (pc::machine::Nanos offset = 0; offset <= 12 * 1000; offset += 500) {
    SCOPED_TRACE(offset);
    boot(pc::testing::kImrMasked);
    do_serial_hw_initialization(1, 9600, 8, 1, 1);
    pc::testing::run_for(kMilli);
    puts_serial("abc");
    ASSERT_EQ(line_bytes(1).size(), 1u);
    // The second byte goes into the shift register as the first has left: the interrupt.
    peer_->send(peer_->bytes()[0].t + c + offset, 0x41, pc::machine::kRxParityError);
    wait_received(1);
    EXPECT_EQ(getchar_serial(), SERIAL_RX_LOST);
    EXPECT_EQ(line_bytes(3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  }
}

}  // namespace
