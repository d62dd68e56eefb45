// The rule of held interrupts and the outline every processor on real time shares, on one
// thread with a clock that stands still: what is served, when, and when the device thread is
// woken.
#include "pc/host/cpu/real_time_processor.h"

#include <gtest/gtest.h>

namespace {

using pc::host::HeldInterrupts;
using pc::machine::Nanos;

TEST(HeldInterrupts, AnInterruptWithTheFlagClearIsTakenWhenTheFlagGoesOn) {
  HeldInterrupts h;
  h.hold();
  EXPECT_FALSE(h.due());
  EXPECT_FALSE(h.set_flag(false));
  EXPECT_TRUE(h.set_flag(true));
  EXPECT_TRUE(h.take());
  EXPECT_FALSE(h.take());  // taken once
  EXPECT_FALSE(h.due());
}

TEST(HeldInterrupts, AnInterruptInsideATouchWaitsForTheOutermostEnd) {
  HeldInterrupts h;
  h.set_flag(true);
  h.enter();
  h.enter();
  EXPECT_EQ(h.leave(true), 1);  // presented by the inner touch: held
  EXPECT_TRUE(h.held());
  EXPECT_FALSE(h.due());
  EXPECT_FALSE(h.set_flag(true));  // the flag inside a touch takes nothing
  EXPECT_EQ(h.leave(), 0);
  EXPECT_TRUE(h.due());
  EXPECT_TRUE(h.take());
  h.enter();
  EXPECT_EQ(h.leave(false), 0);
  EXPECT_FALSE(h.due());  // nothing presented, nothing held
}

struct StillClock final : pc::machine::Clock {
  Nanos now() const override { return 0; }
};

// The system's steps counted; a tick pulsed where a system pulses it, before the acknowledge.
class CountingProcessor final : public pc::host::RealTimeProcessor {
 public:
  explicit CountingProcessor(bool must_look)
      : RealTimeProcessor(&machine_storage_), machine_storage_(clock_, {}), must_look_(must_look) {
    attach_machine();
    machine_storage_.set_vector(0x08, &CountingProcessor::tick_routine);
    serving = this;
  }
  ~CountingProcessor() override { serving = nullptr; }
  void step() override {}
  void idle() override {}

  // As a system's interrupt arrives from outside a touch: noted, and taken if it may be.
  void interrupt_arrives(bool tick) {
    tick_at_acknowledge_ = tick;
    hold_.hold();
    if (hold_.due())
      take_held();
  }
  void touch(bool tick, bool transmit) {
    std::uint32_t token = begin_access();
    if (tick)
      machine().pic().pulse(pc::machine::Machine::kTimerIrq);
    if (transmit)
      machine().outp(pc::machine::Machine::kComBase[0], 'A');
    end_access(token);
  }

  int routines = 0, holds_taken = 0, wakes = 0;

 private:
  static void tick_routine() {
    ++serving->routines;
    std::uint32_t token = serving->begin_access();
    serving->machine().outp(pc::machine::Pic::kCommandPort, 0x20);  // end of interrupt
    serving->end_access(token);
  }
  void hold_taken() override { ++holds_taken; }
  void before_acknowledge() override {
    if (tick_at_acknowledge_)
      machine().pic().pulse(pc::machine::Machine::kTimerIrq);
    tick_at_acknowledge_ = false;
  }
  bool device_must_look() const override { return must_look_; }
  void wake_device() override { ++wakes; }

  static CountingProcessor* serving;
  StillClock clock_;
  pc::machine::Machine machine_storage_;
  bool must_look_;
  bool tick_at_acknowledge_ = false;
};

CountingProcessor* CountingProcessor::serving = nullptr;

TEST(RealTimeProcessor, AnInterruptATouchRaisesIsServedOnceAsTheTouchEnds) {
  CountingProcessor p(true);
  p.set_interrupt_flag(true);
  p.touch(true, false);
  EXPECT_EQ(p.routines, 1);
  EXPECT_EQ(p.holds_taken, 1);
  p.touch(false, false);
  EXPECT_EQ(p.routines, 1);
}

TEST(RealTimeProcessor, WithTheFlagClearTheInterruptWaitsForTheFlag) {
  CountingProcessor p(true);
  p.touch(true, false);
  EXPECT_EQ(p.routines, 0);
  p.set_interrupt_flag(true);
  EXPECT_EQ(p.routines, 1);
}

TEST(RealTimeProcessor, AnInterruptFromOutsideIsPulsedBeforeTheAcknowledgeAndServed) {
  CountingProcessor p(true);
  p.set_interrupt_flag(true);
  p.interrupt_arrives(true);
  EXPECT_EQ(p.routines, 1);
  EXPECT_EQ(p.holds_taken, 1);
}

TEST(RealTimeProcessor, TheDeviceThreadIsWokenWhenTheMachineAsksAndItMustLook) {
  struct Case {
    bool transmit, must_look;
    int wakes;
  } cases[] = {{false, true, 0}, {true, true, 1}, {true, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "transmit " << c.transmit << ", must look " << c.must_look);
    CountingProcessor p(c.must_look);
    p.touch(false, c.transmit);
    EXPECT_EQ(p.wakes, c.wakes);
    p.touch(false, false);  // asked once, woken once
    EXPECT_EQ(p.wakes, c.wakes);
  }
}

}  // namespace
