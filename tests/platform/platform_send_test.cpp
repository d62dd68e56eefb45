// The transmit path: frames against what reaches the far side of the UART, and the debug
// trace byte for byte; opening and closing the port; simulation mode.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fake_framer.h"
#include "ilib/gpslib.h"
#include "machine_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The set-configuration frame: sub-packet 0x10, byte count 0x0080, 126 image bytes 0x5A,
// checksum 12 34.
Bytes set_frame() {
  Bytes f = {0x10, 0x8E, 0x10, 0x00, 0x80};
  f.insert(f.end(), 126, 0x5A);
  f.insert(f.end(), {0x12, 0x34, 0x10, 0x03});
  return f;
}

// Packet 0x23 of 36 bytes with a DLE at the first, a middle and the last data position.
Bytes three_dle_frame() {
  Bytes f = {0x10, 0x23};
  for (int i = 2; i < 34; ++i)
    f.push_back(static_cast<std::uint8_t>(0x40 + i));
  // These replace 0x42, 0x51 and 0x61 of the rising pattern, so a byte lost or moved elsewhere
  // shows in the comparison.
  f[2] = f[17] = f[33] = 0x10;
  f.insert(f.end(), {0x10, 0x03});
  return f;
}

// The debug flag and the framer's log are globals that outlive a test, so both are reset for each
// one on top of the fresh machine. Tests call PlatInit themselves, since the port and the
// simulation flag differ between them.
class SendTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fake_framer::reset();
    debug_mode = 0;
  }
  void TearDown() override {
    debug_mode = 0;
    MachineTest::TearDown();
  }

  static std::int16_t send(const Bytes& frame) {
    return PlatSendBlkToGPS(frame.data(), static_cast<std::int16_t>(frame.size()));
  }

  // Sends with debug_mode set and returns what went to standard output.
  static std::string traced_send(const Bytes& frame, std::int16_t* result) {
    // The flag stays set after the return; TearDown clears it. Standard output is flushed on both
    // sides of the send so that the captured text holds this send's trace and nothing buffered
    // before it.
    debug_mode = 1;
    std::fflush(stdout);
    ::testing::internal::CaptureStdout();
    *result = send(frame);
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(SendTest, FramesReachTheLineWithInnerDlesDoubled) {
  Bytes set_on_line = {0x10, 0x8E, 0x10, 0x10, 0x00, 0x80};
  set_on_line.insert(set_on_line.end(), 126, 0x5A);
  set_on_line.insert(set_on_line.end(), {0x12, 0x34, 0x10, 0x03});
  Bytes three_on_line = three_dle_frame();
  // Inserted from the back to the front, so that each insertion leaves the indexes still to be
  // used unchanged.
  three_on_line.insert(three_on_line.begin() + 33, 0x10);
  three_on_line.insert(three_on_line.begin() + 17, 0x10);
  three_on_line.insert(three_on_line.begin() + 2, 0x10);

  const struct {
    const char* name;
    Bytes frame, on_line;
  } cases[] = {
      {"version request", {0x10, 0x1F, 0x10, 0x03}, {0x10, 0x1F, 0x10, 0x03}},
      {"set frame", set_frame(), set_on_line},
      {"dle in the last data position",
       {0x10, 0x8E, 0x11, 0x10, 0x10, 0x03},
       {0x10, 0x8E, 0x11, 0x10, 0x10, 0x10, 0x03}},
      {"dle as packet id", {0x10, 0x10, 0x05, 0x10, 0x03}, {0x10, 0x10, 0x05, 0x10, 0x03}},
      {"three dles", three_dle_frame(), three_on_line},
      {"only dles inside",
       {0x10, 0x8E, 0x10, 0x10, 0x10, 0x10, 0x03},
       {0x10, 0x8E, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x03}},
  };
  // The leading DLE, the packet ID and the closing DLE ETX go out as they are, and each DLE
  // between them is doubled. In the last case three inner DLEs become six and the closing one
  // makes seven in a row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boot(pc::testing::kImrMasked);
    PlatInit(1, 0);
    EXPECT_EQ(send(c.frame), 0);
    EXPECT_EQ(line_bytes(c.on_line.size()), c.on_line);
    // line_bytes returns as soon as the expected count is there, so the line runs on for about
    // eight more character times to show a surplus byte.
    pc::testing::run_for(10 * kMilli);
    EXPECT_EQ(peer_->bytes().size(), c.on_line.size());
  }
}

TEST_F(SendTest, TraceOfTheVersionRequest) {
  PlatInit(1, 0);
  std::int16_t result = -1;
  EXPECT_EQ(traced_send({0x10, 0x1F, 0x10, 0x03}, &result),
            "\nDM: KOVA message 0x1f to GPS contained 4 bytes"
            "\n000H: 10 1F 10 03 "
            "\n");
  EXPECT_EQ(result, 0);
}

TEST_F(SendTest, TraceOfTheSetFrameOnNineLines) {
  PlatInit(1, 0);
  std::int16_t result = -1;
  const std::string full_line = "5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A ";
  // The 135 frame bytes and one doubled DLE make the 136 reported; the dump holds the 135, as
  // eight full lines of 16 and one of 7.
  EXPECT_EQ(traced_send(set_frame(), &result),
            "\nDM: Stuf #1  "
            "\nDM: KOVA message 0x8e to GPS contained 136 bytes   (Sub-packet ID = 0x10)"
            "\n000H: 10 8E 10 00 80 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A 5A "
            "\n010H: " +
                full_line + "\n020H: " + full_line + "\n030H: " + full_line +
                "\n040H: " + full_line + "\n050H: " + full_line + "\n060H: " + full_line +
                "\n070H: " + full_line +
                "\n080H: 5A 5A 5A 12 34 10 03 "
                "\n");
  EXPECT_EQ(result, 0);
}

TEST_F(SendTest, TraceNumbersEachDoubledDleAndDumpsTheFrameUnstuffed) {
  PlatInit(1, 0);
  std::int16_t result = -1;
  EXPECT_EQ(traced_send(three_dle_frame(), &result),
            "\nDM: Stuf #1  "
            "\nDM: Stuf #2  "
            "\nDM: Stuf #3  "
            "\nDM: KOVA message 0x23 to GPS contained 39 bytes"
            "\n000H: 10 23 10 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
            "\n010H: 50 10 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F "
            "\n020H: 60 10 10 03 "
            "\n");
  EXPECT_EQ(result, 0);
}

TEST_F(SendTest, NoTraceWithoutDebugMode) {
  PlatInit(1, 0);
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  // A frame with inner DLEs is used because with the flag set it would print the doubling lines as
  // well as the dump.
  EXPECT_EQ(send(three_dle_frame()), 0);
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// With the ring already holding `waiting` bytes and the line not draining, the walk stops at
// the first refused byte; what was queued stays queued and goes out, a lone doubled DLE too.
TEST_F(SendTest, FullRingStopsTheFrameAndReportsTheBytesNotQueued) {
  // The ring takes 1023 bytes, so 1023 - waiting slots are free. The result counts frame bytes not
  // fully queued, while the trace counts bytes put in the ring, doubles included. With 1020
  // waiting, 10 8E 10 fit and the twin is refused: the trace says 3 bytes but dumps 10 8E, and the
  // result is 6 - 2 = 4.
  const Bytes dle_frame = {0x10, 0x8E, 0x10, 0x00, 0x10, 0x03};
  const struct {
    const char* name;
    int waiting;
    Bytes frame;
    std::int16_t result;
    std::string trace;
    Bytes queued;
  } cases[] = {
      {"first byte refused",
       1023,
       {0x10, 0x1F, 0x10, 0x03},
       4,
       "\nDM: KOVA message 0x1f to GPS contained 0 bytes\n",
       {}},
      {"refused at the doubling",
       1021,
       dle_frame,
       4,
       "\nDM: KOVA message 0x8e to GPS contained 2 bytes   (Sub-packet ID = 0x10)"
       "\n000H: 10 8E \n",
       {0x10, 0x8E}},
      {"twin of a doubled dle refused",
       1020,
       dle_frame,
       4,
       "\nDM: Stuf #1  "
       "\nDM: KOVA message 0x8e to GPS contained 3 bytes   (Sub-packet ID = 0x10)"
       "\n000H: 10 8E \n",
       {0x10, 0x8E, 0x10}},
      {"closing pair refused",
       1018,
       dle_frame,
       2,
       "\nDM: Stuf #1  "
       "\nDM: KOVA message 0x8e to GPS contained 5 bytes   (Sub-packet ID = 0x10)"
       "\n000H: 10 8E 10 00 \n",
       {0x10, 0x8E, 0x10, 0x10, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boot(pc::testing::kImrMasked);
    PlatInit(1, 0);
    // With IRQ4 masked the ring cannot drain, so the number of free slots holds still during the
    // send.
    mask_com1();
    for (int i = 0; i < c.waiting; ++i)
      ASSERT_EQ(putchar_serial(0x55), 1);

    std::int16_t result = -1;
    EXPECT_EQ(traced_send(c.frame, &result), c.trace);
    EXPECT_EQ(result, c.result);
    // In each case waiting and queued add up to 1023, so the ring is full and one more byte gets
    // -2.
    EXPECT_EQ(serial_tx_char_cnt(), 1023);
    EXPECT_EQ(PlatSendCharToGPS(0x55), -2);

    unmask_com1();
    // 1023 characters need about 1.2 s at 9600 baud, well within the ten seconds line_bytes
    // allows.
    const Bytes sent = line_bytes(c.waiting + c.queued.size());
    ASSERT_EQ(sent.size(), c.waiting + c.queued.size());
    EXPECT_EQ(Bytes(sent.begin() + c.waiting, sent.end()), c.queued);
  }
}

TEST_F(SendTest, SingleByteGoesOutUnstuffed) {
  PlatInit(1, 0);
  EXPECT_EQ(PlatSendCharToGPS(0x10), 0);
  EXPECT_EQ(line_bytes(1), Bytes{0x10});
  pc::testing::run_for(10 * kMilli);
  EXPECT_EQ(peer_->bytes().size(), 1u);
}

TEST_F(SendTest, InitOpensThePortAt9600OddParityAndRestoreGivesItBack) {
  // COM2 uses IRQ3, hence vector 0x08 + 3 = 0x0B, and the BIOS counts its ports from 0, so port 2
  // appears as 1 in the recorded call.
  const ISR_VECTOR bios_routine = pc::testing::vector(0x0B);
  PlatInit(2, 0);
  ASSERT_FALSE(pc::testing::calls().empty());
  EXPECT_EQ(pc::testing::calls().front(), pc::testing::BiosSerialInit(1, 0xE3));
  EXPECT_EQ(pc::testing::machine().com(1).divisor(), 12);
  EXPECT_EQ(pc::testing::machine().com(1).lcr(), 0x0B);
  EXPECT_EQ(pc::testing::vector(0x0B), &serial_handler);
  PlatRestore();
  EXPECT_EQ(pc::testing::vector(0x0B), bios_routine);
  EXPECT_EQ(pc::testing::machine().pic().imr(), pc::testing::kImrMasked);
}

TEST_F(SendTest, SimulationTouchesNothingAndReportsSuccess) {
  const ISR_VECTOR bios_routine = pc::testing::vector(0x0C);
  PlatInit(1, 1);
  // The peer speaks while simulation is on; none of these bytes may reach the framer, not even
  // through the PlatServiceGPS call below.
  peer_->send(pc::testing::now(), Bytes{0x10, 0x45, 0x10, 0x03});
  pc::testing::run_for(100 * kMilli);

  debug_mode = 1;
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(send({0x10, 0x1F, 0x10, 0x03}), 0);
  EXPECT_EQ(send(set_frame()), 0);
  EXPECT_EQ(PlatSendCharToGPS(0x10), 0);
  PlatAssertBreak();
  PlatRemoveBreak();
  PlatServiceGPS();
  PlatRestore();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(pc::testing::calls().empty());
  EXPECT_TRUE(fake_framer::offered.empty());
  EXPECT_EQ(pc::testing::vector(0x0C), bios_routine);
  // Gives a byte that had been queued after all the time to reach the peer before the line is
  // checked for silence.
  pc::testing::run_for(100 * kMilli);
  EXPECT_TRUE(peer_->bytes().empty());
  EXPECT_TRUE(peer_->breaks().empty());
}

}  // namespace
