// Virtual time is repeatable: the same program against the same sensor gives the same trace.
#include <gtest/gtest.h>

#include <string>

#include "pc/pc.h"
#include "pc/testing/testing.h"
#include "sensor/sensor.h"

namespace {

// A short session: the port set up as the loader's driver does, a few bytes out, break pulses
// timed by ticks, and whatever the sensor answers left to arrive.
std::string session_record() {
  std::string error;
  std::unique_ptr<sensor::SensorModel> model = sensor::make_sensor("", &error);
  EXPECT_TRUE(model) << error;
  pc::testing::boot({model.get(), nullptr, pc::testing::kImrUnmasked});
  pc_bios_serial_init(0, 0xE3);
  pc_outp(0x3FB, 0x80);
  pc_outp(0x3F9, 0x00);
  pc_outp(0x3F8, 0x0C);
  pc_outp(0x3FB, 0x0B);
  pc_outp(0x3FC, 0x0B);
  for (uint8_t b : {0x10, 0x1F, 0x10, 0x03}) {
    while (!(pc_inp(0x3FD) & 0x20)) {
    }
    pc_outp(0x3F8, b);
  }
  for (int pulse = 0; pulse < 5; ++pulse) {
    pc_idle();
    pc_outp(0x3FB, 0x4B);
    pc_idle();
    pc_outp(0x3FB, 0x0B);
  }
  pc::testing::run_for(3000000000LL);
  std::string record = model->record_text();
  pc::testing::boot();
  return record;
}

TEST(VirtualTime, SameSessionGivesTheSameLineTraceWithTimes) {
  std::string first = session_record();
  std::string second = session_record();
  EXPECT_NE(first.find("break"), std::string::npos) << first;
  EXPECT_EQ(first, second);
}

}  // namespace
