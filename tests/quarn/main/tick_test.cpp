// The tick countdown on vector 1Ch, on virtual time.
#include <gtest/gtest.h>

#include "pc/testing/testing.h"
#include "quarn/main.h"

namespace {

constexpr std::uint8_t kUserTick = 0x1C;

int earlier_routine_runs;
PC_INTERRUPT_ROUTINE(EarlierRoutine) {
  ++earlier_routine_runs;
}

class TickTest : public testing::Test {
 protected:
  // The saved vector and the countdown are globals that outlive a test. Zero in SaveVector0x1C
  // stands for no hook, which RestoreWithoutHookLeavesTheVectorAlone relies on.
  void SetUp() override {
    pc::testing::boot();
    SaveVector0x1C = 0;
    TickerTimer = 0;
    earlier_routine_runs = 0;
  }
  void TearDown() override { TimerRestore(); }

  // Runs to the middle of the period after the next `n` ticks.
  static void run_ticks(int n) { pc::testing::run_for(n * pc::machine::kTickNanos); }
};

TEST_F(TickTest, CountReachesZeroAfterItsTicksAndStays) {
  TimerHook();
  // Half a period away from the tick, so that each later run_ticks(n) takes in exactly n ticks and
  // no check falls on a tick itself.
  pc::testing::run_for(pc::machine::kTickNanos / 2);  // between two ticks
  // With 36, for instance, 35 ticks leave 1 and the 36th leaves 0. Three more would show 253 if
  // the unsigned byte went on counting below zero. 255 is the largest count a UBYTE holds.
  for (int count : {1, 2, 8, 36, 95, 180, 255}) {
    SCOPED_TRACE(count);
    TickerTimer = static_cast<UBYTE>(count);
    run_ticks(count - 1);
    EXPECT_EQ(TickerTimer, 1);
    run_ticks(1);
    EXPECT_EQ(TickerTimer, 0);
    run_ticks(3);
    EXPECT_EQ(TickerTimer, 0) << "the countdown wrapped";
  }
}

TEST_F(TickTest, RestoreWithoutHookLeavesTheVectorAlone) {
  pc::testing::set_vector(kUserTick, PC_ISR_ADDRESS(EarlierRoutine));
  pc::testing::clear_calls();
  TimerRestore();
  EXPECT_EQ(pc::testing::vector(kUserTick), PC_ISR_ADDRESS(EarlierRoutine));
  EXPECT_TRUE(pc::testing::calls().empty());
}

TEST_F(TickTest, EarlierRoutineRunsOncePerTickWhileHooked) {
  pc::testing::set_vector(kUserTick, PC_ISR_ADDRESS(EarlierRoutine));
  pc::testing::run_for(pc::machine::kTickNanos / 2);
  // Cleared just before the hook, so that the first two recorded calls are the hook's own: the old
  // vector has to be read before it is replaced, or the earlier routine would be lost.
  pc::testing::clear_calls();
  TimerHook();
  ASSERT_GE(pc::testing::calls().size(), 2u);
  EXPECT_EQ(pc::testing::calls()[0],
            pc::testing::GetVector(kUserTick, PC_ISR_ADDRESS(EarlierRoutine)));
  EXPECT_EQ(pc::testing::calls()[1], pc::testing::SetVector(kUserTick, PC_ISR_ADDRESS(TmrSrvc)));

  // 20 is more than the ten ticks run here, so the count stands at 10 when the tick is given back,
  // and a countdown still running would show as 5.
  TickerTimer = 20;
  run_ticks(10);
  EXPECT_EQ(earlier_routine_runs, 10);
  EXPECT_EQ(TickerTimer, 10);

  TimerRestore();
  EXPECT_EQ(pc::testing::vector(kUserTick), PC_ISR_ADDRESS(EarlierRoutine));
  run_ticks(5);
  EXPECT_EQ(earlier_routine_runs, 15);
  EXPECT_EQ(TickerTimer, 10) << "the countdown moved after the tick was given back";
}

TEST_F(TickTest, CountDoesNotMoveBeforeTheHook) {
  TickerTimer = 7;
  run_ticks(4);
  EXPECT_EQ(TickerTimer, 7);
}

}  // namespace
