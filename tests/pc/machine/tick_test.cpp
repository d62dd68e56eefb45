// The timer tick when the host keeps it with a timer of its own (real time): the machine then
// schedules no tick itself and pulses IRQ0 once per tick that is due when asked.
#include <gtest/gtest.h>

#include "pc/machine/machine.h"

namespace {

using pc::machine::kTickNanos;
using pc::machine::Nanos;

struct ManualClock final : pc::machine::Clock {
  Nanos t = 0;
  Nanos now() const override { return t; }
};

TEST(TickElsewhere, NoTickEventAndOnePulsePerDueTick) {
  ManualClock clock;
  pc::machine::MachineSetup setup;
  setup.imr = 0xFE;  // only the timer
  pc::machine::Machine machine(clock, setup);
  EXPECT_EQ(machine.next_event(), kTickNanos);
  machine.set_tick_elsewhere(true);
  EXPECT_EQ(machine.next_event(), pc::machine::kNever);
  machine.run_due(3 * kTickNanos);
  EXPECT_EQ(machine.pic().irr() & 0x01, 0) << "run_due leaves the tick to the host";

  machine.run_ticks(kTickNanos - 1);
  EXPECT_EQ(machine.pic().pending(), -1) << "not before its deadline";
  machine.run_ticks(2 * kTickNanos);
  EXPECT_EQ(machine.pic().acknowledge(), 0x08) << "two ticks due, one request, as on a PC";
  machine.pic().write(pc::machine::Pic::kCommandPort, 0x20);
  machine.run_ticks(2 * kTickNanos + kTickNanos / 2);
  EXPECT_EQ(machine.pic().pending(), -1) << "both were pulsed, neither again";
  machine.run_ticks(3 * kTickNanos);
  EXPECT_EQ(machine.pic().acknowledge(), 0x08) << "the next at its own deadline";
}

}  // namespace
