#include <gtest/gtest.h>

#include "pc/machine/machine.h"
#include "pc/machine/scripted_peer.h"

namespace {

using pc::machine::Nanos;

struct ManualClock final : pc::machine::Clock {
  Nanos t = 0;
  Nanos now() const override { return t; }
};

constexpr std::uint16_t kRbr = 0x3F8, kLsr = 0x3FD;
constexpr Nanos kGrace = 20000000;

class ReceiveGrace : public ::testing::Test {
 protected:
  ReceiveGrace() : machine(clock, setup()) { machine.set_receive_grace(kGrace); }
  pc::machine::MachineSetup setup() {
    pc::machine::MachineSetup s;
    s.com[0] = &peer;
    return s;
  }
  void run_to(Nanos t) {
    for (Nanos next; (next = machine.next_event()) <= t;) {
      clock.t = next;
      machine.run_due(next);
    }
    clock.t = t;
  }
  ManualClock clock;
  pc::machine::ScriptedPeer peer;
  pc::machine::Machine machine;
};

TEST_F(ReceiveGrace, ACharacterWaitsForTheReaderInsteadOfOverrunning) {
  peer.send(1000, 0x01);
  peer.send(2000, 0x02);
  run_to(5000);
  EXPECT_EQ(machine.inp(kLsr) & 0x03, 0x01) << "the second waits, no overrun";
  EXPECT_EQ(peer.queued(), 1u);
  EXPECT_EQ(machine.inp(kRbr), 0x01);
  EXPECT_EQ(machine.next_event(), 2000) << "due at once now that the receiver is free";
  run_to(5000);
  EXPECT_EQ(machine.inp(kRbr), 0x02);
}

TEST_F(ReceiveGrace, AReaderThatNeverComesStillGetsAnOverrun) {
  peer.send(1000, 0x01);
  peer.send(2000, 0x02);
  run_to(2000 + kGrace - 1);
  EXPECT_EQ(peer.queued(), 1u);
  run_to(2000 + kGrace);
  EXPECT_EQ(peer.queued(), 0u);
  EXPECT_EQ(machine.inp(kLsr) & 0x03, 0x03);
  EXPECT_EQ(machine.inp(kRbr), 0x02) << "the unread one is lost";
}

// A host that runs the machine long after the peer's characters were due (the process was
// stopped, or kept from a core) hands the first over late: the program has had no time to
// read it, so the next waits the grace from the hand-over, not from its own time.
TEST_F(ReceiveGrace, AHostLateToHandOverGivesTheReaderTheGraceFromThen) {
  peer.send(1000, 0x01);
  peer.send(2000, 0x02);
  const Nanos late = 2000 + 2 * kGrace;
  clock.t = late;
  machine.run_due(late);
  EXPECT_EQ(peer.queued(), 1u);
  clock.t = late + kGrace - 1;
  machine.run_due(clock.t);
  EXPECT_EQ(peer.queued(), 1u);
  EXPECT_EQ(machine.inp(kLsr) & 0x03, 0x01) << "the second waits, no overrun";
  // A reader that does not come within the grace from then still loses the unread one.
  clock.t = late + kGrace;
  machine.run_due(clock.t);
  EXPECT_EQ(peer.queued(), 0u);
  EXPECT_EQ(machine.inp(kLsr) & 0x03, 0x03);
  EXPECT_EQ(machine.inp(kRbr), 0x02);
}

// A host that comes back to a waiting character long after its grace ran out (stopped right
// after it handed the one before over) gives the reader the grace once more from then; a
// reader that still does not come loses the unread one when the host is late again.
TEST_F(ReceiveGrace, AHostBackLongAfterTheGraceRanOutGivesItOnceMore) {
  peer.send(1000, 0x01);
  peer.send(2000, 0x02);
  run_to(2000);
  const Nanos back = 2000 + kGrace + kGrace / 2;
  clock.t = back;
  machine.run_due(back);
  EXPECT_EQ(peer.queued(), 1u);
  EXPECT_EQ(machine.inp(kLsr) & 0x03, 0x01) << "the second waits, no overrun";
  clock.t = back + kGrace + kGrace / 2;
  machine.run_due(clock.t);
  EXPECT_EQ(peer.queued(), 0u);
  EXPECT_EQ(machine.inp(kLsr) & 0x03, 0x03);
  EXPECT_EQ(machine.inp(kRbr), 0x02);
}

}  // namespace
