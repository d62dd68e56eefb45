// What the driver and the platform layer promise their callers beyond the paths the loader
// takes: true ring figures, refusals instead of writes through a port that is not set up,
// the interrupt flag given back as found, waits that end, and no byte with a line error
// handed on as data. One row per promise; each body states what it checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "fake_framer.h"
#include "ilib/gpslib.h"
#include "machine_fixture.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Declared ahead because the two types need each other: a row's check takes the fixture, and the
// fixture takes the row as its parameter.
class Promises;

struct Promise {
  const char* name;
  std::function<void(Promises&)> check;
};

// The helpers are public because the checks in the table are lambdas outside the class and reach
// the fixture only through the reference they are given.
class Promises : public MachineTest, public ::testing::WithParamInterface<Promise> {
 public:
  void SetUp() override {
    MachineTest::SetUp();
    fake_framer::reset();
    WaitTicker = 0;
  }
  void TearDown() override {
    // The hooks a check installs may capture its locals by reference, and those are gone by now,
    // so the framer is reset before the service call that takes any held byte.
    fake_framer::reset();
    PlatServiceGPS();
    WaitTicker = 0;
    // The critical section row ends its last pass with interrupts disabled, so they are enabled
    // again here.
    pc_enable();
    MachineTest::TearDown();
  }

  // Runs time until `count` bytes wait in the receive ring (or a second has passed).
  void wait_received(std::int16_t count) {
    pc::testing::run_until([&] { return serial_rx_char_cnt() >= count; }, kSecond);
  }
  pc::machine::ScriptedPeer& peer() { return *peer_; }
};

// Queues bytes with COM1's interrupt masked until the ring refuses one; returns how many.
int fill_transmit_ring() {
  // Bit 0x10 of the 8259 mask is COM1's. While it is set the interrupt routine cannot drain the
  // ring, so the count is the ring's true room. The bit stays set on return, and the callers rely
  // on that.
  pc_outp(0x21, static_cast<std::uint8_t>(pc_inp(0x21) | 0x10));
  int queued = 0;
  while (putchar_serial(0x55))
    ++queued;
  return queued;
}

const Promise kPromises[] = {
    {"FreeSpaceIsWhatTheRingTakes",
     [](Promises&) {
       do_serial_hw_initialization(1, 9600, 8, 1, 1);
       EXPECT_EQ(serial_tx_buff_free_space(), 1023);
       const int queued = fill_transmit_ring();
       EXPECT_EQ(queued, 1023);
       EXPECT_EQ(serial_tx_buff_free_space(), 0) << "a full ring takes nothing more";
       // The flush empties the ring but COM1 stays masked, so the ten bytes queued next cannot
       // leave: 1023 - 10 = 1013.
       flush_tx_serial_buffer();
       for (int i = 0; i < 10; ++i)
         ASSERT_EQ(putchar_serial(0x55), 1);
       EXPECT_EQ(serial_tx_buff_free_space(), 1013);
     }},
    {"PutsReportsWhatItCouldNotQueue",
     [](Promises&) {
       do_serial_hw_initialization(1, 9600, 8, 1, 1);
       // Filling is done here for its side effect of leaving COM1 masked; after the flush, the
       // 1020 bytes queued below stay put and leave 1023 - 1020 = 3 places.
       fill_transmit_ring();
       flush_tx_serial_buffer();
       for (int i = 0; i < 1020; ++i)
         ASSERT_EQ(putchar_serial(0x55), 1);
       // The result counts the bytes left over, not those queued: of six characters three fit and
       // three remain.
       EXPECT_EQ(puts_serial("KOVA!!"), 3) << "three places were free";
       EXPECT_EQ(puts_serial(""), 0);
     }},
    {"ByteCallsBeforeTheSetUpRefuse",
     [](Promises&) {
       // The driver's variables outlive a test, so the row makes the state before the set-up
       // itself instead of depending on the order in which tests run.
       serial_out_head_ptr = serial_out_tail_ptr = nullptr;
       serial_in_head_ptr = serial_in_tail_ptr = nullptr;
       serial_tx_buff_char_cnt = serial_rx_buff_char_cnt = 0;
       EXPECT_EQ(putchar_serial(0x10), 0);
       EXPECT_EQ(puts_serial("abc"), 3);
       EXPECT_EQ(getchar_serial(), -1);
       EXPECT_EQ(serial_tx_buff_free_space(), 0);
       // Starts at 0 so that the 1 expected below must have been written by the call.
       UBYTE started = 0;
       EXPECT_EQ(serial_rx_before_last_start(&started), 0);
       EXPECT_EQ(started, 1) << "nothing waits to leave: an answer wait does not wait for it";
       EXPECT_TRUE(pc::testing::port_calls().empty()) << "no port is written before the set-up";
     }},
    {"BaudRateOfZeroOrLessIsRefused",
     [](Promises&) {
       // The divisor comes from dividing by the baud rate, so 0 has none. The passes share one
       // boot, so a port touched in an earlier pass would still show in the list of calls.
       for (std::int16_t baud : {0, -1, -9600}) {
         SCOPED_TRACE(baud);
         do_serial_hw_initialization(1, baud, 8, 1, 1);
         EXPECT_EQ(uart_base, 0);
         EXPECT_TRUE(pc::testing::calls().empty()) << "nothing is touched";
         EXPECT_EQ(putchar_serial(0x41), 0) << "and the port stays not set up";
       }
     }},
    {"PutcharAndGetcharGiveTheInterruptFlagBackAsFound",
     [](Promises& t) {
       do_serial_hw_initialization(1, 9600, 8, 1, 1);
       t.peer().send(pc::testing::now() + kMilli, Bytes{0x41, 0x42});
       t.wait_received(2);
       // Both bytes must already be in the ring, as none can be received from here on. The second
       // is read after pc_enable, to check that the flag is also given back when it was set.
       pc_disable();
       EXPECT_EQ(putchar_serial(0x10), 1);
       EXPECT_FALSE(pc::testing::interrupt_flag()) << "putchar_serial inside a critical section";
       EXPECT_EQ(getchar_serial(), 0x41);
       EXPECT_FALSE(pc::testing::interrupt_flag()) << "getchar_serial inside a critical section";
       pc_enable();
       EXPECT_EQ(getchar_serial(), 0x42);
       EXPECT_TRUE(pc::testing::interrupt_flag());
     }},
    {"CriticalSectionMasksAndPutsBackWhatItFound",
     [](Promises&) {
       for (bool enabled : {true, false}) {
         SCOPED_TRACE(enabled);
         enabled ? pc_enable() : pc_disable();
         const CFLAG outer = PlatCriticalStart();
         EXPECT_EQ((outer & PC_FLAG_IF) != 0, enabled);
         EXPECT_FALSE(pc::testing::interrupt_flag()) << "the start masks interrupts";
         // The inner start finds interrupts already masked, so its saved value says masked, and
         // ending it must not enable them. Only the outer value brings back what the caller had.
         const CFLAG inner = PlatCriticalStart();
         PlatCriticalEnd(inner);
         EXPECT_FALSE(pc::testing::interrupt_flag())
             << "a nested end stays inside the outer section";
         PlatCriticalEnd(outer);
         EXPECT_EQ(pc::testing::interrupt_flag(), enabled);
       }
     }},
    {"WaitOnTheMainLineEndsAfterItsLimit",
     [](Promises&) {
       PlatInit(1, 1);
       SEMAPHORE pending = 1;
       EXPECT_EQ(PlatWait(&pending, 3), -3);
       EXPECT_EQ(WaitTicker, 0);
       EXPECT_EQ(pending, 1);
     }},
    {"WaitEndsWhenTheServedPacketReleasesIt",
     [](Promises& t) {
       PlatInit(1, 0);
       // Static so that the lambda can reach it without a capture. It is set in a separate
       // statement because an initializer would run only once.
       static SEMAPHORE pending;
       pending = 1;
       fake_framer::inside = [](std::uint8_t) { PlatReleaseWait(&pending); };
       t.peer().send(pc::testing::now() + 3 * kMilli, 0x45);
       EXPECT_EQ(PlatWait(&pending, 255), 0);
       EXPECT_EQ(fake_framer::offered, Bytes{0x45});
     }},
    {"ByteWithALineErrorIsNotHandedOn",
     [](Promises& t) {
       PlatInit(1, 0);
       const pc::machine::Nanos at = pc::testing::now() + kMilli;
       t.peer().send(at, 0x10);
       t.peer().send(at + kMilli, 0x12, pc::machine::kRxParityError);
       t.peer().send(at + 2 * kMilli, 0x10, pc::machine::kRxFramingError);
       t.peer().send_break(at + 3 * kMilli);
       t.peer().send(at + 4 * kMilli, 0x03);
       // All five arrivals take a place in the ring, the faulty ones as marks of a loss, so the
       // wait is for 5 although only two are offered as data.
       t.wait_received(5);
       PlatServiceGPS();
       EXPECT_EQ(fake_framer::offered, (Bytes{0x10, 0x03}));
       // Each entry is the number of bytes offered before that loss was told: all three fall after
       // 0x10 and before 0x03.
       EXPECT_EQ(fake_framer::lost_after, (std::vector<std::size_t>{1, 1, 1}));
     }},
    {"OverrunAndAFullRingMarkTheByteAfterTheLoss",
     [](Promises& t) {
       PlatInit(1, 0);
       // Two bytes at once: the second overruns the first, which is then read with OE.
       t.peer().send(pc::testing::now() + kMilli, 0x41);
       t.peer().send(pc::testing::now() + kMilli, 0x42);
       t.peer().send(pc::testing::now() + 3 * kMilli, 0x43);
       // Three bytes were sent but only two entries come: the overrun leaves one mark of a loss,
       // then 0x43.
       t.wait_received(2);
       PlatServiceGPS();
       EXPECT_EQ(fake_framer::offered, Bytes{0x43});
       EXPECT_EQ(fake_framer::lost_after, std::vector<std::size_t>{0});

       fake_framer::reset();
       // 1030 bytes are seven more than the ring's 1023 places, and nothing reads meanwhile, so
       // the last seven are dropped.
       t.peer().send(pc::testing::now(), Bytes(1030, 0x20));
       pc::testing::run_until([&] { return t.peer().queued() == 0; }, 2 * kSecond);
       pc::testing::run_for(10 * kMilli);
       PlatServiceGPS();
       // 0x44 is the first byte stored after the drops and is given up to mark them, so only 0x45
       // arrives as data.
       t.peer().send(pc::testing::now(), Bytes{0x44, 0x45});
       t.wait_received(2);
       PlatServiceGPS();
       Bytes expected(1023, 0x20);
       expected.push_back(0x45);
       EXPECT_EQ(fake_framer::offered, expected);
       EXPECT_EQ(fake_framer::lost_after, std::vector<std::size_t>{1023})
           << "the first byte stored after the drops stands for them";
     }},
    {"LostByteTheFramerRefusesIsToldAgainFirst",
     [](Promises& t) {
       PlatInit(1, 0);
       t.peer().send(pc::testing::now() + kMilli, 0x41, pc::machine::kRxParityError);
       t.peer().send(pc::testing::now() + 2 * kMilli, 0x42);
       t.wait_received(2);
       int refusals = 1;
       // Refused once: the first service call must stop there and keep 0x42 back. The second tells
       // the loss again and then offers 0x42, so the loss still stands at position 0.
       fake_framer::refuse_lost = [&] { return refusals-- > 0; };
       PlatServiceGPS();
       EXPECT_TRUE(fake_framer::offered.empty()) << "nothing overtakes the refused news";
       PlatServiceGPS();
       EXPECT_EQ(fake_framer::lost_after, std::vector<std::size_t>{0});
       EXPECT_EQ(fake_framer::offered, Bytes{0x42});
     }},
};

// GoogleTest finds this by argument lookup and prints the row's name in place of the raw bytes of
// the struct.
void PrintTo(const Promise& p, std::ostream* os) {
  *os << p.name;
}

TEST_P(Promises, Kept) {
  GetParam().check(*this);
}

INSTANTIATE_TEST_SUITE_P(DriverAndPlatform, Promises, ::testing::ValuesIn(kPromises),
                         [](const ::testing::TestParamInfo<Promise>& info) {
                           // The name becomes part of the test's name, so each row needs a unique
                           // one made of letters, digits and underscores.
                           return info.param.name;
                         });

}  // namespace
