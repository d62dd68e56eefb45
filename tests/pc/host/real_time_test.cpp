// The machine on real time: interrupts are a signal to this thread. Only order and counts
// are checked, never how long anything took.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "pc/host/cpu/linux/real_cpu.h"
#include "pc/machine/scripted_peer.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

volatile int user_ticks;
volatile uint32_t bios_ticks_seen;

PC_INTERRUPT_ROUTINE(count_user_tick) {
  ++user_ticks;
  bios_ticks_seen = pc::testing::ticks();
}

class RealTime : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ticks = 0;
    bios_ticks_seen = 0;
  }
  void TearDown() override { pc::testing::boot(); }  // stops the device thread
  // A member, not a local of the test: the device thread may look at it until TearDown has
  // stopped that thread, and a test's locals are gone before TearDown runs.
  pc::machine::ScriptedPeer peer;
};

TEST_F(RealTime, RoutineOnUserTickRunsOncePerTick) {
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked, true});
  // Off while the routine goes in: a loaded host may take long enough to boot the machine
  // for a tick to have come already.
  pc_disable();
  pc_set_vector(0x1C, PC_ISR_ADDRESS(count_user_tick));
  uint32_t before = pc::testing::ticks();
  pc_enable();
  while (user_ticks < 3)
    pc_idle();
  EXPECT_EQ(static_cast<uint32_t>(user_ticks), bios_ticks_seen - before)
      << "INT 1Ch once per BIOS tick, after the count";
  EXPECT_TRUE(pc::testing::interrupt_flag());
}

TEST_F(RealTime, MaskedInterruptWaitsUntilEnable) {
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked, true});
  // Off before the routine goes in: on a loaded host a tick may come before any later point.
  pc_disable();
  pc_set_vector(0x1C, PC_ISR_ADDRESS(count_user_tick));
  bool requested = false;
  while (!requested) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pc::testing::inspect([&](pc::machine::Machine& m) { requested = (m.pic().irr() & 0x01) != 0; });
  }
  EXPECT_EQ(user_ticks, 0) << "the tick waits in IRR while interrupts are off";
  pc_enable();
  // More than one if a further tick has come since, which a loaded host may allow.
  EXPECT_GE(user_ticks, 1) << "taken as soon as interrupts are enabled";
}

// A tick that comes while the machine is being made, before the pc.h calls can find it, waits
// in the PIC: served at once, its BIOS routine would count it on whatever machine cpu() finds.
TEST_F(RealTime, TickBeforeTheMachineIsInstalledWaitsUntilItIs) {
  pc::testing::boot();  // virtual: what cpu() finds meanwhile
  auto* made = new pc::host::RealCpu(pc::machine::MachineSetup{}, {}, false);
  bool requested = false;
  while (!requested && made->served() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::uint32_t token = made->begin_access();
    requested = (made->machine().pic().irr() & 0x01) != 0;
    made->end_access(token);
  }
  EXPECT_EQ(made->served(), 0u) << "no interrupt before the machine is installed";
  EXPECT_EQ(pc::testing::ticks(), 0u) << "nor a tick counted on the installed one";
  pc::host::install_cpu(made);
  EXPECT_GE(made->served(), 1u) << "the tick held is taken once it is installed";
  EXPECT_GE(pc::testing::ticks(), 1u);
}

// Filled by the receive routine; nothing on the interrupt path allocates.
uint8_t received[8];
volatile int received_count;
PC_INTERRUPT_ROUTINE(receive_routine) {
  while ((pc_inp(0x3FA) & 0x01) == 0) {
    while (pc_inp(0x3FD) & 0x01) {
      uint8_t byte = pc_inp(0x3F8);
      if (received_count < 8)
        received[received_count++] = byte;
    }
  }
  pc_outp(0x20, 0x64);
}

TEST_F(RealTime, LinePeerRunsOnTheDeviceThreadAndInterruptsTheProgram) {
  received_count = 0;
  pc::testing::boot({&peer, nullptr, pc::testing::kImrUnmasked, true});
  pc_set_vector(0x0C, PC_ISR_ADDRESS(receive_routine));
  pc_bios_serial_init(0, 0xE3);
  pc_outp(0x3F9, 0x01);
  pc_outp(0x3FC, 0x08);
  pc_outp(0x3F8, 0x7E);
  // One byte at a time, each after the last was taken: a loaded host may take longer than
  // a character time to run the routine, and then a real UART overruns too.
  const uint8_t bytes[] = {0x10, 0x20, 0x30};
  for (int i = 0; i < 3; ++i) {
    pc::testing::inspect([&](pc::machine::Machine& m) { peer.send(m.now(), bytes[i]); });
    while (received_count == i)
      pc_idle();
  }
  EXPECT_EQ(received_count, 3);
  EXPECT_EQ(std::vector<uint8_t>(received, received + 3), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
  bool sent = false;
  while (!sent) {
    pc::testing::inspect([&](pc::machine::Machine&) { sent = !peer.bytes().empty(); });
    if (!sent)
      pc_idle();
  }
  pc::testing::inspect(
      [&](pc::machine::Machine&) { EXPECT_EQ(peer.values(), std::vector<uint8_t>{0x7E}); });
}

}  // namespace
