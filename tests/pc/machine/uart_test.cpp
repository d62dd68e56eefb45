/*
 * Checks the Uart as a program sees it, through port reads and writes on a Machine with a hand-set
 * clock and a scripted peer on COM1. Register writes act at once, while line changes meant for the
 * peer are queued until deliver runs. Characters move when run_due is called for a time at or past
 * their end. Many reads have side effects: LSR clears errors, MSR clears deltas, IIR clears a THRE
 * cause it reports and the data port empties the receiver, so the order of the expectations
 * matters.
 */
#include "pc/machine/uart.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/machine/machine.h"
#include "pc/machine/scripted_peer.h"

namespace {

using pc::machine::LineFormat;
using pc::machine::Nanos;
using pc::machine::Uart;

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kIer = kBase + 1, kIir = kBase + 2, kLcr = kBase + 3, kMcr = kBase + 4,
                        kLsr = kBase + 5, kMsr = kBase + 6, kScr = kBase + 7;
// One character at 9600 baud with 8 data bits, odd parity and 1 stop bit: 11 bit times.
constexpr Nanos kChar8O1 = (11 * 1000000000LL + 4800) / 9600;

struct ManualClock final : pc::machine::Clock {
  Nanos t = 0;
  Nanos now() const override { return t; }
};

class UartTest : public ::testing::Test {
 protected:
  UartTest() : machine(clock, setup()) {}

  pc::machine::MachineSetup setup() {
    pc::machine::MachineSetup s;
    s.com[0] = &peer;
    s.imr = 0x00;
    return s;
  }
  // Jumps the clock to t, then runs what is due. The clock moves first so that code asking it for
  // the time already sees t.
  void at(Nanos t) {
    clock.t = t;
    machine.run_due(t);
  }
  // 0x80 sets DLAB, so the next two writes fill the divisor latch with 0x000C instead of going to
  // data and IER: 115200 / 12 = 9600 baud. 0x0B then clears DLAB and sets 8 data bits, odd parity
  // and 1 stop bit. The writes go straight to outp, so their line notifications stay queued until
  // the next deliver.
  void program_8o1() {
    machine.outp(kLcr, 0x80);
    machine.outp(kBase, 0x0C);
    machine.outp(kIer, 0x00);
    machine.outp(kLcr, 0x0B);
  }
  std::uint8_t in(std::uint16_t port) { return machine.inp(port); }
  void out(std::uint16_t port, std::uint8_t v) {
    machine.outp(port, v);
    machine.deliver();
  }

  // The order matters: the machine's constructor takes the clock and the peer's address, and
  // members are destroyed in reverse, so both outlive the machine.
  ManualClock clock;
  pc::machine::ScriptedPeer peer;
  pc::machine::Machine machine;
};

TEST_F(UartTest, DivisorLatchSitsBehindDlab) {
  out(kIer, 0x05);
  program_8o1();
  machine.deliver();
  EXPECT_EQ(machine.com(0).divisor(), 12);
  EXPECT_EQ(in(kIer), 0x05) << "DLAB off: offset 1 is IER again";
  out(kLcr, 0x8B);
  EXPECT_EQ(in(kBase), 0x0C);
  EXPECT_EQ(in(kIer), 0x00);
  out(kLcr, 0x0B);
  ASSERT_FALSE(peer.formats().empty());
  EXPECT_EQ(peer.formats().back().format, (LineFormat{9600, 8, 'O', 1}));
}

TEST_F(UartTest, LineControlGivesTheFormat) {
  // Bits 0 and 1 give 5 to 8 data bits, bit 2 a second stop bit, bit 3 turns parity on and bits 4
  // and 5 choose its kind. 0x1A, for example, is 7 data bits (binary 10), one stop bit, parity on
  // and even.
  struct Case {
    std::uint8_t lcr;
    LineFormat format;
  } cases[] = {
      {0x03, {9600, 8, 'N', 1}}, {0x0B, {9600, 8, 'O', 1}}, {0x1B, {9600, 8, 'E', 1}},
      {0x2B, {9600, 8, 'M', 1}}, {0x3B, {9600, 8, 'S', 1}}, {0x04, {9600, 5, 'N', 2}},
      {0x07, {9600, 8, 'N', 2}}, {0x1A, {9600, 7, 'E', 1}},
  };
  program_8o1();
  for (const Case& c : cases) {
    out(kLcr, c.lcr);
    EXPECT_EQ(machine.com(0).format(), c.format) << "LCR " << int(c.lcr);
    EXPECT_EQ(in(kLcr), c.lcr);
  }
  out(kLcr, 0x80);
  out(kBase, 0x01);
  EXPECT_EQ(machine.com(0).format().baud, 115200u);
}

TEST_F(UartTest, InterruptIdentificationPriorityAndClearing) {
  program_8o1();
  out(kMcr, 0x08);
  out(kIer, 0x0F);
  peer.send(10, 0x41, pc::machine::kRxParityError);
  at(10);
  // Line status, received data and transmitter empty are all pending now.
  EXPECT_TRUE(machine.com(0).irq_level());
  EXPECT_EQ(in(kIir), 0x06);
  EXPECT_EQ(in(kLsr), 0x65) << "DR, PE, THRE, TEMT";
  EXPECT_EQ(in(kIir), 0x04) << "reading LSR cleared the error";
  EXPECT_EQ(in(kBase), 0x41);
  EXPECT_EQ(in(kIir), 0x02);
  EXPECT_EQ(in(kIir), 0x01) << "reading IIR while it reported THRE cleared that cause";
  EXPECT_FALSE(machine.com(0).irq_level());
  EXPECT_EQ(in(kLsr), 0x60);
  EXPECT_EQ(in(kMsr), 0x00);
}

TEST_F(UartTest, EnablingEtbeiWhileThrIsEmptyRaisesItAtOnce) {
  program_8o1();
  out(kMcr, 0x08);
  EXPECT_EQ(in(kIir), 0x01);
  out(kIer, 0x02);
  EXPECT_EQ(in(kIir), 0x02);
  EXPECT_EQ(in(kIir), 0x01);
  out(kIer, 0x02);
  EXPECT_EQ(in(kIir), 0x01) << "ETBEI was already on";
  out(kIer, 0x00);
  out(kIer, 0x02);
  EXPECT_EQ(machine.pic().irr() & 0x10, 0x10);
  EXPECT_EQ(in(kIir), 0x02);
}

TEST_F(UartTest, Out2GatesTheInterruptOntoTheIrqLine) {
  program_8o1();
  out(kIer, 0x02);
  EXPECT_EQ(in(kIir), 0x02) << "the cause is there";
  // The IIR read above cleared the cause, so the enable is toggled to raise it again while OUT2 is
  // still off.
  out(kIer, 0x00);
  out(kIer, 0x02);
  EXPECT_EQ(machine.pic().irr(), 0x00);
  out(kMcr, 0x08);
  EXPECT_EQ(machine.pic().irr(), 0x10);
  out(kMcr, 0x00);
  EXPECT_EQ(machine.pic().irr(), 0x00) << "withdrawn before it was acknowledged";
}

TEST_F(UartTest, CharactersTakeElevenBitTimesAtNineSixHundredOddParity) {
  program_8o1();
  out(kMcr, 0x08);
  out(kIer, 0x02);
  EXPECT_EQ(in(kIir), 0x02);
  at(1000);
  out(kBase, 0x55);
  EXPECT_EQ(in(kLsr), 0x20) << "the byte went to the shift register: THRE, not TEMT";
  EXPECT_EQ(in(kIir), 0x02) << "the holding register emptied again";
  out(kBase, 0xAA);
  EXPECT_EQ(in(kLsr), 0x00) << "holding and shift register full";
  EXPECT_EQ(in(kIir), 0x01);

  // The first byte started at 1000 and ends after 11 bit times, 1145833 ns when rounded to the
  // nearest; one nanosecond earlier the peer must have nothing.
  EXPECT_EQ(machine.next_event(), 1000 + kChar8O1);
  at(1000 + kChar8O1 - 1);
  EXPECT_TRUE(peer.bytes().empty());
  at(1000 + kChar8O1);
  EXPECT_EQ(in(kLsr), 0x20);
  EXPECT_EQ(in(kIir), 0x02) << "second byte moved to the shifter";
  at(1000 + 2 * kChar8O1);
  EXPECT_EQ(in(kLsr), 0x60);
  ASSERT_EQ(peer.bytes().size(), 2u);
  EXPECT_EQ(peer.bytes()[0].t, 1000 + kChar8O1);
  EXPECT_EQ(peer.bytes()[0].value, 0x55);
  EXPECT_EQ(peer.bytes()[1].t, 1000 + 2 * kChar8O1);
  EXPECT_EQ(peer.bytes()[1].value, 0xAA);
  EXPECT_EQ(kChar8O1, pc::machine::char_nanos({9600, 8, 'O', 1}));
}

// A character pushed in while the receive register is still full: OE, and the unread one is
// destroyed by the new one (8250/16450 data sheet, LSR bit 1). The line status interrupt
// comes before the received data one.
TEST_F(UartTest, AnOverrunLosesTheUnreadByteAndSaysSo) {
  program_8o1();
  out(kIer, 0x05);
  peer.send(100, 0x11);
  at(100);
  EXPECT_EQ(in(kIir), 0x04) << "received data";
  peer.send(200, 0x22);
  at(200);
  EXPECT_EQ(in(kIir), 0x06) << "line status first";
  EXPECT_EQ(in(kLsr), 0x63) << "DR, OE, THRE, TEMT";
  EXPECT_EQ(in(kIir), 0x04) << "reading LSR cleared OE";
  EXPECT_EQ(in(kLsr), 0x61);
  EXPECT_EQ(in(kBase), 0x22) << "the new byte, not the unread one";
  EXPECT_EQ(in(kLsr), 0x60);
  EXPECT_EQ(in(kIir), 0x01);
  EXPECT_TRUE(machine.com(0).receiver_ready());
}

TEST_F(UartTest, ReceiveErrorsShowInLineStatus) {
  struct Case {
    std::uint8_t flags;
    std::uint8_t lsr;
  } cases[] = {
      {0, 0x61},
      {pc::machine::kRxParityError, 0x65},
      {pc::machine::kRxFramingError, 0x69},
      {pc::machine::kRxBreak | pc::machine::kRxFramingError, 0x79},
  };
  program_8o1();
  Nanos t = 0;
  for (const Case& c : cases) {
    t += 100;
    peer.send(t, 0x00, c.flags);
    at(t);
    EXPECT_EQ(in(kLsr), c.lsr) << "flags " << int(c.flags);
    // Empties the receiver; otherwise the next character would overrun and add OE, 0x02, to the
    // expected value.
    in(kBase);
  }
}

TEST_F(UartTest, BreakIsALevelWithItsTimesOnTheLine) {
  program_8o1();
  at(500);
  out(kLcr, 0x4B);
  at(500 + 3 * kChar8O1);
  out(kLcr, 0x0B);
  ASSERT_EQ(peer.breaks().size(), 2u);
  EXPECT_EQ(peer.breaks()[0].t, 500);
  EXPECT_TRUE(peer.breaks()[0].on);
  EXPECT_EQ(peer.breaks()[1].t, 500 + 3 * kChar8O1);
  EXPECT_FALSE(peer.breaks()[1].on);
  EXPECT_EQ(peer.formats().back().format, (LineFormat{9600, 8, 'O', 1}))
      << "break is not a format change";
}

TEST_F(UartTest, ACharacterOverlappedByABreakNeverReachesThePeer) {
  program_8o1();
  // 0x31 is in the shift register when bit 6 of LCR starts the break, so it is lost although the
  // break ends just as its time is up. 0x32 starts after the break and is done by two character
  // times.
  out(kBase, 0x31);
  out(kLcr, 0x4B);
  at(kChar8O1);
  out(kLcr, 0x0B);
  out(kBase, 0x32);
  at(3 * kChar8O1);
  EXPECT_EQ(peer.values(), std::vector<std::uint8_t>{0x32});
}

TEST_F(UartTest, ModemControlLinesGoToThePeer) {
  out(kMcr, 0x0B);
  out(kMcr, 0x0A);
  out(kMcr, 0x02);  // only OUT2 changed: nothing new on the line
  ASSERT_EQ(peer.modem().size(), 2u);
  EXPECT_TRUE(peer.modem()[0].dtr);
  EXPECT_TRUE(peer.modem()[0].rts);
  EXPECT_FALSE(peer.modem()[1].dtr);
  EXPECT_TRUE(peer.modem()[1].rts);
  EXPECT_EQ(in(kMcr), 0x02);
  out(kScr, 0x5A);
  EXPECT_EQ(in(kScr), 0x5A);
}

TEST_F(UartTest, ModemStatusChangesSetDeltasAndInterrupt) {
  out(kMcr, 0x08);
  out(kIer, 0x08);
  EXPECT_EQ(in(kIir), 0x01);
  machine.com(0).set_modem_inputs(true, true, false, false);
  EXPECT_EQ(in(kIir), 0x00);
  EXPECT_TRUE(machine.com(0).irq_level());
  EXPECT_EQ(in(kMsr), 0x33) << "CTS, DSR and their deltas";
  EXPECT_EQ(in(kMsr), 0x30) << "reading MSR cleared the deltas";
  EXPECT_EQ(in(kIir), 0x01);
  machine.com(0).set_modem_inputs(true, true, true, false);
  EXPECT_EQ(in(kMsr), 0x70) << "RI rising is no change to report";
  // CTS and RI fall, DCD rises and DSR stays: levels 0x80 + 0x20, deltas 0x08 + 0x04 + 0x01. RI
  // sets its delta on the falling edge, unlike the other inputs.
  machine.com(0).set_modem_inputs(false, true, false, true);
  EXPECT_EQ(in(kMsr), 0xAD) << "DCTS, TERI, DDCD";
}

TEST_F(UartTest, NothingPluggedInStillRunsTheTransmitter) {
  pc::machine::MachineSetup s;
  // The setup is left at its defaults with no peer given, so COM2 must time and finish the
  // character by itself, with THRE and TEMT set again at its end.
  pc::machine::Machine bare(clock, s);
  bare.outp(0x2F8 + 3, 0x80);
  bare.outp(0x2F8, 0x0C);
  bare.outp(0x2F8 + 3, 0x0B);
  bare.outp(0x2F8, 0x41);
  clock.t = kChar8O1;
  bare.run_due(kChar8O1);
  EXPECT_EQ(bare.inp(0x2F8 + 5), 0x60);
  EXPECT_EQ(bare.inp(0x100), 0xFF) << "no device at that port";
}

// The line notifications wait for the device context; when it falls behind and the queue is
// full, what does not fit is counted for the host to report, never dropped unsaid.
TEST_F(UartTest, NotificationsThatDoNotFitAreCounted) {
  program_8o1();
  machine.deliver();
  // Writing 0x4B and 0x0B in turn flips the break bit each time, so each write makes one
  // notification. The queue, emptied just before, holds 1024 of the 1100 and 76 are counted as
  // lost.
  for (int i = 0; i < 1100; ++i)
    machine.outp(kLcr, i % 2 ? 0x0B : 0x4B);
  EXPECT_EQ(machine.com(0).take_lost_notes(), 1100u - 1024u);
  EXPECT_EQ(machine.com(0).take_lost_notes(), 0u) << "taken once";
  machine.deliver();
  EXPECT_EQ(peer.breaks().size(), 1024u);
}

}  // namespace
