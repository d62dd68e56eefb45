// The tick, interrupt delivery and the call log on virtual time.
#include <gtest/gtest.h>

#include <vector>

#include "pc/host/cpu/bios.h"
#include "pc/machine/scripted_peer.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

using pc::machine::kTickNanos;
using pc::machine::Nanos;

// The interrupt routines report to the tests through these globals; SetUp clears the first three
// before each test.
std::vector<Nanos> tick_times;
std::vector<bool> flag_seen;
int chained_runs;
ISR_VECTOR saved_tick;

PC_INTERRUPT_ROUTINE(record_tick) {
  tick_times.push_back(pc::testing::now());
  flag_seen.push_back(pc::testing::interrupt_flag());
}

PC_INTERRUPT_ROUTINE(chained_tick) {
  ++chained_runs;
  flag_seen.push_back(pc::testing::interrupt_flag());
}

// As a program's tick routine does: enables interrupts, works, chains to the old routine.
PC_INTERRUPT_ROUTINE(hooking_tick) {
  // Without this the flag would still be clear from the interrupt's entry, and chained_tick seeing
  // it clear would prove nothing about pc_chain.
  pc_enable();
  tick_times.push_back(pc::testing::now());
  pc_chain(saved_tick);
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    tick_times.clear();
    flag_seen.clear();
    chained_runs = 0;
    pc::testing::boot();
  }
};

TEST_F(Interrupts, TickComesEveryPeriodExactlyAndRaisesUserTickOnce) {
  pc::testing::set_vector(0x1C, PC_ISR_ADDRESS(record_tick));
  pc::testing::run_for(5 * kTickNanos);
  ASSERT_EQ(tick_times.size(), 5u);
  for (std::size_t i = 0; i < tick_times.size(); ++i) {
    EXPECT_EQ(tick_times[i], static_cast<Nanos>(i + 1) * kTickNanos);
  }
  EXPECT_EQ(pc::testing::ticks(), 5u);
  EXPECT_EQ(flag_seen, std::vector<bool>(5, false)) << "INT 1Ch is entered with IF clear";
  EXPECT_TRUE(pc::testing::interrupt_flag());
}

TEST_F(Interrupts, BiosVectorsAtBoot) {
  EXPECT_EQ(pc::testing::vector(0x08), &pc::host::bios_timer_routine);
  EXPECT_EQ(pc::testing::vector(0x1C), &pc::host::bios_user_tick_routine);
  EXPECT_EQ(pc::testing::vector(0x0B), &pc::host::bios_end_of_interrupt_routine);
  EXPECT_EQ(pc::testing::vector(0x0C), &pc::host::bios_end_of_interrupt_routine);
  pc::testing::inspect(
      [](pc::machine::Machine& m) { EXPECT_EQ(m.pic().imr(), pc::testing::kImrMasked); });
}

TEST_F(Interrupts, ChainedRoutineRunsWithInterruptsOffAndTheFlagComesBack) {
  // Set before the vector, as hooking_tick chains through it from the first tick on.
  saved_tick = PC_ISR_ADDRESS(chained_tick);
  pc::testing::set_vector(0x1C, PC_ISR_ADDRESS(hooking_tick));
  pc::testing::run_for(3 * kTickNanos);
  EXPECT_EQ(tick_times.size(), 3u);
  EXPECT_EQ(chained_runs, 3);
  EXPECT_EQ(flag_seen, std::vector<bool>(3, false)) << "pc_chain turned interrupts off";
  EXPECT_TRUE(pc::testing::interrupt_flag());
  pc::testing::inspect(
      [](pc::machine::Machine& m) { EXPECT_EQ(m.pic().isr(), 0) << "BIOS sent its EOI"; });
}

TEST_F(Interrupts, DeferredWhileTheFlagIsClearAndTakenAtEnable) {
  pc::testing::set_vector(0x1C, PC_ISR_ADDRESS(record_tick));
  pc_disable();
  EXPECT_FALSE(pc::testing::interrupt_flag());
  EXPECT_EQ(pc_get_flags() & PC_FLAG_IF, 0u);
  // One and a half periods hold one tick: the first is due at 1 period, the second at 2.
  pc::testing::run_for(kTickNanos + kTickNanos / 2);
  EXPECT_TRUE(tick_times.empty());
  EXPECT_EQ(pc::testing::ticks(), 0u);
  pc_enable();
  ASSERT_EQ(tick_times.size(), 1u) << "the request waited in IRR";
  EXPECT_EQ(pc::testing::ticks(), 1u);
  // The recorded time is that of delivery, about half a period after the tick was due.
  EXPECT_GT(tick_times[0], kTickNanos);
}

TEST_F(Interrupts, FlagsWordRestoresTheInterruptFlagAndCarriesTheRest) {
  uint16_t flags = pc_get_flags();
  EXPECT_EQ(flags & PC_FLAG_IF, PC_FLAG_IF);
  pc_disable();
  // Bit 0 stands for the rest of the word: it must come back from pc_get_flags along with IF. The
  // 0x0002 below has no IF bit, so it turns interrupts off.
  pc_set_flags(flags | 0x0001);
  EXPECT_TRUE(pc::testing::interrupt_flag());
  EXPECT_EQ(pc_get_flags(), flags | 0x0001);
  pc_set_flags(0x0002);
  EXPECT_FALSE(pc::testing::interrupt_flag());
}

TEST_F(Interrupts, IdleJumpsToTheNextEventAndKeepsTheFlag) {
  pc_idle();
  EXPECT_EQ(pc::testing::now(), kTickNanos);
  EXPECT_EQ(pc::testing::ticks(), 1u);
  pc_disable();
  pc_idle();
  EXPECT_EQ(pc::testing::ticks(), 2u) << "idle enables interrupts while it waits";
  EXPECT_FALSE(pc::testing::interrupt_flag());
}

TEST_F(Interrupts, EveryCallCostsAMicrosecond) {
  Nanos before = pc::testing::now();
  for (int i = 0; i < 10; ++i)
    pc_inp(0x21);
  EXPECT_EQ(pc::testing::now() - before, 10000);
}

// A minimal receive routine: what the serial driver's handler does for received data.
std::vector<uint8_t> received;
std::vector<Nanos> received_at;
PC_INTERRUPT_ROUTINE(receive_routine) {
  // IIR bit 0 is 0 while an interrupt is pending, so the outer loop ends when it reads 1. LSR bit
  // 0 is 1 while a received byte waits, and reading 0x3F8 takes that byte.
  while ((pc_inp(0x3FA) & 0x01) == 0) {
    while (pc_inp(0x3FD) & 0x01) {
      received.push_back(pc_inp(0x3F8));
      received_at.push_back(pc::testing::now());
    }
  }
  // A specific end of interrupt for IRQ 4: 0x60 + 4. Without it the controller keeps the level in
  // service and holds back the next byte's interrupt.
  pc_outp(0x20, 0x64);
}

TEST_F(Interrupts, SerialInterruptIsServedWhenTheByteArrives) {
  received.clear();
  received_at.clear();
  pc::machine::ScriptedPeer peer;
  pc::testing::boot({&peer, nullptr, pc::testing::kImrUnmasked});
  pc_set_vector(0x0C, PC_ISR_ADDRESS(receive_routine));
  pc_bios_serial_init(0, 0xE3);
  pc_outp(0x3F9, 0x01);
  // On a PC the UART's interrupt line reaches the controller through OUT2, MCR bit 3, so setting
  // IER bit 0 above is not enough.
  pc_outp(0x3FC, 0x08);
  peer.send(2000000, {0x10, 0x20, 0x30});
  // 10 ms covers the three bytes: the first arrives at 2 ms, the others follow 10 bits / 9600
  // baud, about 1.04 ms, apart. The routine is done within microseconds, so each byte raises an
  // interrupt of its own.
  pc::testing::run_for(10000000);
  EXPECT_EQ(received, (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  ASSERT_EQ(received_at.size(), 3u);
  Nanos step = pc::machine::char_nanos({9600, 8, 'N', 1});
  for (int i = 0; i < 3; ++i) {
    // Three port reads (IIR, LSR, RBR) into the routine, a microsecond each.
    EXPECT_EQ(received_at[i], 2000000 + i * step + 3000);
  }
}

TEST_F(Interrupts, CallLogHoldsTheProgramsCallsInOrderButNotTheBiosRoutines) {
  // 0xA8 leaves bit 0 clear, so the timer stays unmasked and the run below does get its ticks.
  pc_outp(0x21, 0xA8);
  uint8_t mask = pc_inp(0x21);
  ISR_VECTOR old = pc_get_vector(0x0C);
  pc_set_vector(0x0C, PC_ISR_ADDRESS(record_tick));
  pc_bios_serial_init(1, 0xE3);
  // Two ticks run the BIOS timer routine, so its own port accesses would show in the log if they
  // were recorded.
  pc::testing::run_for(2 * kTickNanos);
  EXPECT_EQ(mask, 0xA8);
  std::vector<pc::testing::Call> expected = {
      pc::testing::Out(0x21, 0xA8),
      pc::testing::In(0x21, 0xA8),
      pc::testing::GetVector(0x0C, old),
      pc::testing::SetVector(0x0C, PC_ISR_ADDRESS(record_tick)),
      pc::testing::BiosSerialInit(1, 0xE3),
  };
  EXPECT_EQ(pc::testing::calls(), expected);
  EXPECT_EQ(pc::testing::port_calls(), (std::vector<pc::testing::Call>{expected[0], expected[1]}));
  pc::testing::clear_calls();
  EXPECT_TRUE(pc::testing::calls().empty());
}

}  // namespace
