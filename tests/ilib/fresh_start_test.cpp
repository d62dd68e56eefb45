// The library before its first glLibraryInit, which only a process of its own can show.
#include <gtest/gtest.h>

#include "recording_hooks.h"

TEST(FreshStart, AsleepUntilTheFirstInit) {
  for (UBYTE b : {0x10, 0x8F, 0x12, 0x10, 0x03, 0x10, 0x03}) {
    EXPECT_EQ(glRecvCharFromGPS(b), 0);
  }
  EXPECT_TRUE(hooks.packets.empty());
  EXPECT_EQ(glLastGPSPktId(), 0);

  GPS_REQ_DATA req = {};
  req.DataId = 15;
  EXPECT_EQ(glDataWait(&req), GL_ERR_NOT_AWAKE);

  EXPECT_EQ(glSensorSleep(), nullptr);
  EXPECT_EQ(hooks.calls, "") << "asleep from the start: nothing to power down";
}
