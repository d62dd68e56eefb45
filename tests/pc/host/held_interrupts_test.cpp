#include <gtest/gtest.h>

#include "pc/host/cpu/real_time_processor.h"

namespace {

using pc::host::HeldInterrupts;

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

}  // namespace
