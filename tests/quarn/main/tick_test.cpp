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
  void SetUp() override {
    pct::boot();
    SaveVector0x1C = 0;
    TickerTimer = 0;
    earlier_routine_runs = 0;
  }
  void TearDown() override { TimerRestore(); }

  // Runs to the middle of the period after the next `n` ticks.
  static void run_ticks(int n) { pct::run_for(n * pcm::kTickNanos); }
};

TEST_F(TickTest, CountReachesZeroAfterItsTicksAndStays) {
  TimerHook();
  pct::run_for(pcm::kTickNanos / 2);  // between two ticks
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
  pct::set_vector(kUserTick, PC_ISR_ADDRESS(EarlierRoutine));
  pct::clear_calls();
  TimerRestore();
  EXPECT_EQ(pct::vector(kUserTick), PC_ISR_ADDRESS(EarlierRoutine));
  EXPECT_TRUE(pct::calls().empty());
}

TEST_F(TickTest, EarlierRoutineRunsOncePerTickWhileHooked) {
  pct::set_vector(kUserTick, PC_ISR_ADDRESS(EarlierRoutine));
  pct::run_for(pcm::kTickNanos / 2);
  pct::clear_calls();
  TimerHook();
  ASSERT_GE(pct::calls().size(), 2u);
  EXPECT_EQ(pct::calls()[0], pct::GetVector(kUserTick, PC_ISR_ADDRESS(EarlierRoutine)));
  EXPECT_EQ(pct::calls()[1], pct::SetVector(kUserTick, PC_ISR_ADDRESS(TmrSrvc)));

  TickerTimer = 20;
  run_ticks(10);
  EXPECT_EQ(earlier_routine_runs, 10);
  EXPECT_EQ(TickerTimer, 10);

  TimerRestore();
  EXPECT_EQ(pct::vector(kUserTick), PC_ISR_ADDRESS(EarlierRoutine));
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
