// Taking the port over and giving it back, register by register, and the break calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "machine_fixture.h"

namespace {

using pc::testing::BiosSerialInit;
using pc::testing::Call;
using pc::testing::GetVector;
using pc::testing::In;
using pc::testing::Out;
using pc::testing::SetVector;

// What a UART register read returns depends on the model's state; the order of the reads
// and every value written is what the driver decides. The 8259 mask read stays, as the
// driver acts on it.
std::vector<Call> reads_unvalued(std::vector<Call> calls) {
  for (Call& c : calls) {
    // With the value set to 0, an expected list can write In(port, 0) and still check which
    // register is read and when. The parameter is a copy, so the machine's own record is
    // unchanged.
    if (c.kind == Call::kIn && c.number != 0x21)
      c.value = 0;
  }
  return calls;
}

// One port together with the interrupt mask found at boot. The BIOS counts ports from 0 while the
// driver counts from 1, hence the two port fields.
struct PortCase {
  const char* name;
  std::int16_t port;
  std::uint8_t bios_port;
  std::uint16_t base;
  std::uint8_t vector;
  std::uint8_t pic_bit;
  std::uint8_t ack;
  std::uint8_t imr;
};

void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.name;
}

const PortCase kPorts[] = {
    {"com1_masked", 1, 0, 0x3F8, 0x0C, 0x10, 0x64, pc::testing::kImrMasked},
    {"com1_unmasked", 1, 0, 0x3F8, 0x0C, 0x10, 0x64, pc::testing::kImrUnmasked},
    {"com2_masked", 2, 1, 0x2F8, 0x0B, 0x08, 0x63, pc::testing::kImrMasked},
    {"com2_unmasked", 2, 1, 0x2F8, 0x0B, 0x08, 0x63, pc::testing::kImrUnmasked},
};

// The TEST_F tests below share this fixture but have no parameter, so they must not call GetParam.
class SerialSetup : public MachineTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SerialSetup, TakesThePortOverAndGivesItBackInOrder) {
  const PortCase& c = GetParam();
  boot(c.imr);
  const ISR_VECTOR bios_routine = pc::testing::vector(c.vector);
  // A set bit in the 8259 mask means that the line is off. Running clears the port's own bit only
  // and leaves the other lines as they were.
  const bool found_masked = (c.imr & c.pic_bit) != 0;
  const std::uint8_t imr_running = static_cast<std::uint8_t>(c.imr & ~c.pic_bit);

  do_serial_hw_initialization(c.port, 9600, 8, 1, 1);

  std::vector<Call> setup = {BiosSerialInit(c.bios_port, 0xE3)};
  // Writing 0x80 to line control opens the divisor latch, so the next two writes set the divisor
  // to 12; 0x0B closes it again. The new vector goes in before modem control gets 0x0B, whose OUT2
  // bit lets the UART's interrupt through to the 8259, so the first interrupt finds serial_handler
  // in place.
  setup.insert(setup.end(), {
                                GetVector(c.vector, bios_routine),
                                Out(c.base + 3, 0x80),
                                Out(c.base + 1, 0x00),
                                Out(c.base + 0, 0x0C),
                                Out(c.base + 3, 0x0B),
                                Out(c.base + 1, 0x09),
                                SetVector(c.vector, &serial_handler),
                                Out(c.base + 4, 0x0B),
                                In(0x21, c.imr),
                            });
  // The mask is written only if the line was off; otherwise the read of 0x21 is all that happens
  // to it.
  if (found_masked)
    setup.push_back(Out(0x21, imr_running));
  // Reading data, line status, modem status and interrupt identification clears whatever the UART
  // had pending; the acknowledge to the 8259 comes last.
  setup.insert(setup.end(),
               {In(c.base + 0, 0), In(c.base + 0, 0), In(c.base + 5, 0), In(c.base + 6, 0),
                In(c.base + 2, 0), In(c.base + 2, 0), Out(0x20, c.ack)});
  EXPECT_EQ(reads_unvalued(pc::testing::calls()), setup);

  EXPECT_EQ(uart_base, c.base);
  EXPECT_EQ(com_vector, c.vector);
  EXPECT_EQ(pic_bit_to_use, c.pic_bit);
  EXPECT_EQ(pic_ack_value, c.ack);
  // Remembers that the set-up opened the line, which decides whether the restore closes it again.
  EXPECT_EQ(set_pic_bit, found_masked ? 1 : 0);
  EXPECT_EQ(old_vector, bios_routine);
  EXPECT_EQ(line_control_register, 0x0B);
  EXPECT_EQ(pc::testing::vector(c.vector), &serial_handler);
  EXPECT_EQ(pc::testing::machine().pic().imr(), imr_running);
  pc::machine::Uart& uart = pc::testing::machine().com(c.base == 0x3F8 ? 0 : 1);
  EXPECT_EQ(uart.divisor(), 12);
  EXPECT_EQ(uart.lcr(), 0x0B);
  EXPECT_EQ(uart.ier(), 0x09);
  EXPECT_EQ(uart.mcr(), 0x0B);

  pc::testing::clear_calls();
  restore_serial();

  // The UART is silenced and its pending causes read away first. The mask is put back next and the
  // vector last, so the BIOS routine gets no interrupt that belonged to the driver.
  std::vector<Call> restore = {Out(c.base + 1, 0x00), Out(c.base + 4, 0x00), In(c.base + 0, 0),
                               In(c.base + 0, 0),     In(c.base + 2, 0),     In(c.base + 2, 0),
                               In(0x21, imr_running)};
  if (found_masked)
    restore.push_back(Out(0x21, c.imr));
  restore.push_back(SetVector(c.vector, bios_routine));
  EXPECT_EQ(reads_unvalued(pc::testing::calls()), restore);
  EXPECT_EQ(pc::testing::vector(c.vector), bios_routine);
  EXPECT_EQ(pc::testing::machine().pic().imr(), c.imr);
  EXPECT_EQ(uart.ier(), 0x00);
  EXPECT_EQ(uart.mcr(), 0x00);
  // The restore does not undo everything: the line format and uart_base stay as the set-up left
  // them.
  EXPECT_EQ(uart.lcr(), 0x0B);
  EXPECT_EQ(uart_base, c.base);
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialSetup, ::testing::ValuesIn(kPorts),
                         [](const ::testing::TestParamInfo<PortCase>& info) {
                           return info.param.name;
                         });

// The driver knows the UARTs of COM1 and COM2 only; any other number goes to the BIOS, and
// the machine, which has no such port, ends the run there, before a register is written.
TEST_F(SerialSetup, APortTheMachineHasNotEndsTheRunAtTheBiosCall) {
  // 257 is 0x101, whose low byte is 1: a port number cut to a byte would pass for COM1.
  const std::int16_t ports[] = {3, 0, -1, 4, 257, 32767};
  for (std::int16_t port : ports) {
    // The statement runs in a child process, so ending the run does not end the test, and every
    // number starts from the same state.
    EXPECT_EXIT(do_serial_hw_initialization(port, 9600, 8, 1, 1), ::testing::ExitedWithCode(1),
                "^COM" + std::to_string(port) +
                    ": this machine has no such serial port; it has COM1 and COM2\n$")
        << "port " << port;
  }
}

TEST_F(SerialSetup, SetupPutsTheSystemsLineFormatOnTheLine) {
  do_serial_hw_initialization(1, 9600, 8, 1, 1);
  pc::testing::run_for(kMilli);
  ASSERT_FALSE(peer_->formats().empty());
  pc::machine::LineFormat expected;
  expected.baud = 9600;
  expected.data_bits = 8;
  // Parity argument 1 must reach the line as odd parity.
  expected.parity = 'O';
  expected.stop_bits = 1;
  EXPECT_EQ(peer_->formats().back().format, expected);
  ASSERT_FALSE(peer_->modem().empty());
  // Both lines are raised by the low two bits of the 0x0B written to modem control.
  EXPECT_TRUE(peer_->modem().back().dtr);
  EXPECT_TRUE(peer_->modem().back().rts);
}

struct FormatCase {
  std::int16_t data_length, stop_bits, parity;
  std::uint8_t lcr;
};

TEST_F(SerialSetup, LineControlFromDataLengthStopBitsAndParity) {
  // The value is a sum: data lengths 5 to 8 give 0 to 3, two stop bits add 0x04, and parities 1 to
  // 4 add 0x08, 0x18, 0x28 and 0x38. So 7, 0, 2 gives 0x02 + 0x04 + 0x18 = 0x1E, as a stop count
  // of 0 is taken as two. Data lengths 4 and 9 fall back to 8 bits, and parities 5 and -1 to none.
  const FormatCase cases[] = {
      {8, 1, 0, 0x03}, {8, 1, 1, 0x0B},  {8, 1, 2, 0x1B}, {8, 1, 3, 0x2B}, {8, 1, 4, 0x3B},
      {8, 1, 5, 0x03}, {8, 1, -1, 0x03}, {5, 2, 0, 0x04}, {6, 2, 0, 0x05}, {7, 2, 0, 0x06},
      {8, 2, 0, 0x07}, {9, 1, 0, 0x03},  {4, 1, 1, 0x0B}, {7, 0, 2, 0x1E}, {6, 1, 4, 0x39},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "data " << c.data_length << " stop " << c.stop_bits << " parity " << c.parity);
    boot(pc::testing::kImrMasked);
    do_serial_hw_initialization(1, 9600, c.data_length, c.stop_bits, c.parity);
    const std::vector<Call> ports = pc::testing::port_calls();
    ASSERT_GE(ports.size(), 4u);
    // Index 3 because opening the latch and the two divisor bytes come first.
    EXPECT_EQ(ports[3], Out(0x3FB, c.lcr));
    EXPECT_EQ(line_control_register, c.lcr);
    EXPECT_EQ(pc::testing::machine().com(0).lcr(), c.lcr);
  }
}

TEST_F(SerialSetup, DivisorHighByteFirstThenLowByte) {
  const struct {
    std::int16_t baud;
    std::uint8_t dlm, dll;
  } cases[] = {{9600, 0x00, 0x0C}, {300, 0x01, 0x80}, {110, 0x04, 0x17}, {19200, 0x00, 0x06}};
  // The divisor is 115200 / baud, rounded down: 300 gives 384 = 0x180, and 110 gives 1047 = 0x417.
  // The slow rates are the ones that need the high byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.baud);
    boot(pc::testing::kImrMasked);
    do_serial_hw_initialization(1, c.baud, 8, 1, 1);
    const std::vector<Call> ports = pc::testing::port_calls();
    ASSERT_GE(ports.size(), 3u);
    EXPECT_EQ(ports[0], Out(0x3FB, 0x80));
    EXPECT_EQ(ports[1], Out(0x3F9, c.dlm));
    EXPECT_EQ(ports[2], Out(0x3F8, c.dll));
  }
}

// Nothing has been saved at this point, so there is no vector or mask that could rightly be put
// back.
TEST_F(SerialSetup, RestoreWithoutSetupTouchesNothing) {
  const ISR_VECTOR before = pc::testing::vector(0x0C);
  restore_serial();
  EXPECT_TRUE(pc::testing::calls().empty());
  EXPECT_EQ(pc::testing::vector(0x0C), before);
  EXPECT_EQ(pc::testing::machine().pic().imr(), pc::testing::kImrMasked);
}

TEST_F(SerialSetup, BreakCallsBeforeSetupWriteNoPort) {
  assert_break_signal();
  remove_break_signal();
  pc::testing::run_for(kMilli);
  EXPECT_TRUE(pc::testing::calls().empty());
  EXPECT_TRUE(peer_->breaks().empty());
}

TEST_F(SerialSetup, BreakIsHeldOnTheLineFromAssertToRemove) {
  do_serial_hw_initialization(1, 9600, 8, 1, 1);
  pc::testing::run_for(kMilli);
  pc::testing::clear_calls();

  const pc::machine::Nanos asserted = pc::testing::now();
  assert_break_signal();
  // Break is bit 0x40 of line control, added to the running format: 0x0B + 0x40 = 0x4B. The
  // driver's copy of the register follows each write.
  EXPECT_EQ(pc::testing::calls(), std::vector<Call>{Out(0x3FB, 0x4B)});
  EXPECT_EQ(line_control_register, 0x4B);
  const pc::machine::Nanos held = 250 * kMilli;
  pc::testing::run_for(held);
  pc::testing::clear_calls();
  const pc::machine::Nanos removed = pc::testing::now();
  remove_break_signal();
  EXPECT_EQ(pc::testing::calls(), std::vector<Call>{Out(0x3FB, 0x0B)});
  EXPECT_EQ(line_control_register, 0x0B);
  pc::testing::run_for(kMilli);

  // Each machine call costs a microsecond of virtual time.
  const pc::machine::Nanos call = 1000;
  ASSERT_EQ(peer_->breaks().size(), 2u);
  EXPECT_TRUE(peer_->breaks()[0].on);
  // The edge may come no later than the one call that writes the register, so the break is neither
  // early nor delayed.
  EXPECT_GE(peer_->breaks()[0].t, asserted);
  EXPECT_LE(peer_->breaks()[0].t, asserted + call);
  EXPECT_FALSE(peer_->breaks()[1].on);
  EXPECT_GE(peer_->breaks()[1].t, removed);
  EXPECT_LE(peer_->breaks()[1].t, removed + call);
  EXPECT_TRUE(peer_->bytes().empty());
}

// The row with parity 2 shows that removal clears just the break bit: 0x5B must return to 0x1B,
// which writing back a fixed 0x0B would fail.
TEST_F(SerialSetup, BreakKeepsTheOtherFormatBitsOfEitherPort) {
  const struct {
    std::int16_t port, parity;
    std::uint16_t lcr_port;
    std::uint8_t on, off;
  } cases[] = {{1, 1, 0x3FB, 0x4B, 0x0B}, {2, 1, 0x2FB, 0x4B, 0x0B}, {1, 2, 0x3FB, 0x5B, 0x1B}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "port " << c.port << " parity " << c.parity);
    boot(pc::testing::kImrMasked);
    do_serial_hw_initialization(c.port, 9600, 8, 1, c.parity);
    pc::testing::clear_calls();
    assert_break_signal();
    remove_break_signal();
    EXPECT_EQ(pc::testing::calls(),
              (std::vector<Call>{Out(c.lcr_port, c.on), Out(c.lcr_port, c.off)}));
  }
}

}  // namespace
