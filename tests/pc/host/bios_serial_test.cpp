// BIOS INT 14h function 0 on the machine's UARTs.
#include <gtest/gtest.h>

#include "pc/machine/scripted_peer.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

TEST(BiosSerialInit, ParameterByteSetsDivisorAndLineControl) {
  struct Case {
    // Bits 7-5 pick the baud rate, bits 4-3 the parity, bit 2 the stop bits and bits 1-0 the word
    // length. 0x5B is 010 11 0 11: 300 baud, even parity, one stop bit, 8 data bits.
    uint8_t params;
    // 115200 divided by the rate, rounded down: 115200 / 110 = 1047.27 gives 1047.
    uint16_t divisor;
    // The low five bits of params: 0xE3 & 0x1F = 0x03. For 0x97 they are 0x17, where parity-enable
    // bit 3 is clear, so the format stays 'N' although bit 4 is set.
    uint8_t lcr;
    pc::machine::LineFormat format;
  } cases[] = {
      {0xE3, 12, 0x03, {9600, 8, 'N', 1}}, {0x00, 1047, 0x00, {110, 5, 'N', 1}},
      {0x2A, 768, 0x0A, {150, 7, 'O', 1}}, {0x5B, 384, 0x1B, {300, 8, 'E', 1}},
      {0x67, 192, 0x07, {600, 8, 'N', 2}}, {0x97, 96, 0x17, {1200, 8, 'N', 2}},
      {0xA1, 48, 0x01, {2400, 6, 'N', 1}}, {0xCE, 24, 0x0E, {4800, 7, 'O', 2}},
      {0xFB, 12, 0x1B, {9600, 8, 'E', 1}},
  };
  for (const auto& c : cases) {
    for (uint8_t port = 0; port < 2; ++port) {
      pc::machine::ScriptedPeer peer;
      pc::testing::boot({port == 0 ? &peer : nullptr, port == 1 ? &peer : nullptr});
      uint16_t status = pc_bios_serial_init(port, c.params);
      pc::machine::Uart& uart = pc::testing::machine().com(port);
      EXPECT_EQ(uart.divisor(), c.divisor) << "params " << int(c.params);
      EXPECT_EQ(uart.lcr(), c.lcr) << "params " << int(c.params);
      EXPECT_EQ(uart.format(), c.format) << "params " << int(c.params);
      EXPECT_EQ(status, 0x6000) << "THRE and TEMT, no modem status";
      ASSERT_FALSE(peer.formats().empty());
      EXPECT_EQ(peer.formats().back().format, c.format);
      EXPECT_TRUE(pc::testing::port_calls().empty()) << "the BIOS's port accesses are its own";
    }
  }
}

TEST(BiosSerialInit, StatusReportsAndClearsAWaitingLineError) {
  pc::machine::ScriptedPeer peer;
  pc::testing::boot({&peer, nullptr});
  pc_bios_serial_init(0, 0xE3);
  peer.send(pc::testing::now() + 1000, 0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError);
  pc::testing::run_for(2000);
  // The high byte is the line status: 0x79 is 0x60 (transmitter empty) plus break 0x10, framing
  // error 0x08 and data ready 0x01.
  EXPECT_EQ(pc_bios_serial_init(0, 0xE3), 0x7900);
  EXPECT_EQ(pc_bios_serial_init(0, 0xE3), 0x6100) << "the error bits were read; data waits";
}

TEST(BiosSerialInit, TheModelTouchesNothingForAnotherPortNumber) {
  pc::testing::boot();
  // Asks the machine directly, because pc_bios_serial_init ends the program for such a port.
  EXPECT_EQ(pc::testing::machine().bios_serial_init(2, 0xE3), 0);
  EXPECT_EQ(pc::testing::machine().com(0).divisor(), 0);
  EXPECT_EQ(pc::testing::machine().com(1).divisor(), 0);
}

TEST(BiosSerialInitDeathTest, APortTheMachineHasNotEndsTheProgram) {
  const struct {
    uint16_t dx;
    // The name is dx as a signed 16-bit number plus one: 0xFFFF is -1 and gives COM0. 256 shows
    // that the high byte counts, as the low byte alone would be COM1.
    const char* com;
  } cases[] = {{2, "COM3"}, {3, "COM4"}, {0xFFFF, "COM0"}, {0xFFFE, "COM-1"}, {256, "COM257"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          pc::testing::boot();
          pc_bios_serial_init(c.dx, 0xE3);
        },
        ::testing::ExitedWithCode(1),
        std::string("^") + c.com +
            ": this machine has no such serial port; it has COM1 and COM2\n$")
        << c.com;
  }
}

}  // namespace
