// Pending flags and the timed wait of the platform interface.
#include <gtest/gtest.h>

#include <cstdint>

#include "ilib/gpslib.h"
#include "pc/testing/testing.h"
#include "platform/platform.h"

namespace {

// Releasing a flag that already holds 0 gives -4, since nothing was pending; the other held values
// give 0, and the flag ends at 0 either way. Setting does not count up: a flag holding 5 or 0xFF
// also becomes exactly 1.
TEST(PendingFlag, SetAndReleaseWhateverTheFlagHeld) {
  const struct {
    SEMAPHORE held;
    std::int16_t release_result;
  } cases[] = {{0, -4}, {1, 0}, {2, 0}, {5, 0}, {0xFF, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.held));
    SEMAPHORE flag = c.held;
    EXPECT_EQ(PlatReleaseWait(&flag), c.release_result);
    EXPECT_EQ(flag, 0);
    flag = c.held;
    PlatSetSemaphore(&flag);
    EXPECT_EQ(flag, 1);
  }
}

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::testing::boot();
    PlatInit(1, 1);
    WaitTicker = 0;
  }
  void TearDown() override {
    WaitTicker = 0;
    pc::testing::boot();
  }
};

TEST_F(WaitTest, ClearFlagEndsTheWaitAtOnceWithWaitTickerZero) {
  for (TIMEOUT limit : {0, 1, 3, 255}) {
    SCOPED_TRACE(static_cast<int>(limit));
    SEMAPHORE flag = 0;
    // Starting from 77 makes the later check mean something: only a wait that clears WaitTicker
    // itself, even with the flag already clear, leaves 0 here.
    WaitTicker = 77;
    EXPECT_EQ(PlatWait(&flag, limit), 0);
    EXPECT_EQ(WaitTicker, 0);
    EXPECT_EQ(flag, 0);
  }
}

TEST_F(WaitTest, PendingFlagWithLimitZeroTimesOutAtOnce) {
  SEMAPHORE flag = 1;
  EXPECT_EQ(PlatWait(&flag, 0), -3);
  EXPECT_EQ(WaitTicker, 0);
  EXPECT_EQ(flag, 1);
}

// An interrupt routine may release the flag or run the service too: these run on real time,
// where the timer tick really interrupts the wait.
SEMAPHORE pending;
// Volatile because the tick routine changes it while the test body is running.
volatile int tick_services;
volatile bool release_on_tick;
ISR_VECTOR bios_user_tick;

PC_INTERRUPT_ROUTINE(tick_routine) {
  ++tick_services;
  if (release_on_tick) {
    PlatReleaseWait(&pending);
  } else {
    PlatServiceGPS();
  }
  // The routine that SetUp found at 0x1C still gets its tick, whichever branch ran.
  pc_chain(bios_user_tick);
}

class TickWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::testing::Setup setup;
    setup.real_time = true;
    pc::testing::boot(setup);
    PlatInit(1, 1);
    WaitTicker = 0;
    tick_services = 0;
    pending = 1;
    bios_user_tick = pc_get_vector(0x1C);
  }
  void TearDown() override {
    pc_set_vector(0x1C, bios_user_tick);
    WaitTicker = 0;
    pc::testing::boot();
  }
};

TEST_F(TickWaitTest, PortServiceFromTheTickRunsTheLimitOut) {
  release_on_tick = false;
  pc_set_vector(0x1C, PC_ISR_ADDRESS(tick_routine));
  // Service calls made from the tick lower WaitTicker too, beside those of the wait itself. The
  // countdown must still end at 0 and report -3 with the flag left pending.
  EXPECT_EQ(PlatWait(&pending, 3), -3);
  EXPECT_GE(tick_services, 1);
  EXPECT_EQ(WaitTicker, 0);
  EXPECT_EQ(pending, 1);
}

TEST_F(TickWaitTest, ReleaseFromTheTickEndsTheWait) {
  release_on_tick = true;
  pc_set_vector(0x1C, PC_ISR_ADDRESS(tick_routine));
  // With a limit of 255, the result 0 instead of -3 shows that the release ended the wait and not
  // the countdown.
  EXPECT_EQ(PlatWait(&pending, 255), 0);
  EXPECT_GE(tick_services, 1);
  EXPECT_EQ(WaitTicker, 0);
  EXPECT_EQ(pending, 0);
}

}  // namespace
