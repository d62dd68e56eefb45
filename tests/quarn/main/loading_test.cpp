// One pass of the load in process, on virtual time, against a scripted line: the order in
// which the version and answer waits test their flag and their count, at the last tick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "pc/machine/scripted_peer.h"
#include "pc/testing/testing.h"
#include "quarn/main.h"
#include "scripted_reports.h"

namespace {

// The pass starts before the first tick, so its break sequence runs from tick 1 to tick 103
// and its version wait of 95 ticks runs out at tick 198. A version report at tick 110.5 lets
// the set packet go right after tick 111, so the answer wait of 180 ticks runs out at 291.
const pc::machine::Nanos kVersionWaitEnd = tick(198);
// Every machine call takes a microsecond of virtual time, so "before" and "after" the tick
// keep a margin of many calls; "with" is the same instant, served in the same wake-up.
const pc::machine::Nanos kMillisecond = 1000000;
const pc::machine::Nanos kAnswerWaitEnd = tick(291);

struct Timing {
  const char* name;
  pc::machine::Nanos version_at;  // the version report's last byte arrives then
  pc::machine::Nanos accept_at;   // the accept report's last byte, or 0 for none
  INT16 result;
  const char* shows;  // in the output
};

const Timing kTimings[] = {
    {"VersionWithTheLastTickCounts", kVersionWaitEnd, 0, 1, "\nSending New Configuration Data."},
    {"VersionAfterTheLastTickIsLate", kVersionWaitEnd + kMillisecond, 0, 1,
     "ERROR: GPS Not Responding"},
    {"AcceptBeforeTheLastTickCounts", tick(110.5), kAnswerWaitEnd - kMillisecond, 0,
     "\nConfiguration Accepted!"},
    {"AcceptWithTheLastTickIsLate", tick(110.5), kAnswerWaitEnd, 1,
     "ERROR: GPS did not acknowledge configuration message"},
    // The set packet (138 characters on the wire) leaves from tick 111 to about tick 113.9.
    {"AcceptWhileTheSetPacketGoesOutIsNoAnswer", tick(110.5), tick(111.3), 1,
     "ERROR: GPS did not acknowledge configuration message"},
    {"AcceptAfterTheSetPacketHasLeftCounts", tick(110.5), tick(114.5), 0,
     "\nConfiguration Accepted!"},
};

void PrintTo(const Timing& t, std::ostream* os) {
  *os << t.name;
}

class LoadingTest : public testing::TestWithParam<Timing> {};

TEST_P(LoadingTest, LastTickRule) {
  const Timing& t = GetParam();
  pc::machine::ScriptedPeer peer;
  pc::testing::boot({&peer, nullptr, pc::testing::kImrMasked});
  ConsoleCapture console;
  ASSERT_TRUE(console.open());
  ASSERT_TRUE(console.type("   "));
  send_ending_at(peer, t.version_at, kVersionReport);
  if (t.accept_at != 0)
    send_ending_at(peer, t.accept_at, kAccepted);

  INT16 result = load_one_pass();

  std::string shown = console.finish();
  EXPECT_EQ(result, t.result);
  EXPECT_NE(shown.find(t.shows), std::string::npos) << shown;
}

// Under -b nothing in a pass clears GPSHasReset by a break burst: a report that a first sensor
// sent must not end the version wait of the next pass, whose sensor never answers.
TEST(SkipBreakPasses, EachPassWaitsForAReportOfItsOwn) {
  pc::machine::ScriptedPeer peer;
  pc::testing::boot({&peer, nullptr, pc::testing::kImrMasked});
  ConsoleCapture console;
  ASSERT_TRUE(console.open());
  ASSERT_TRUE(console.type("      "));
  send_ending_at(peer, tick(5.5), kVersionReport);

  glLibraryInit(0, 0);
  static ConfigParams params;
  params.CommPort = 1;
  SkipBreak = 1;
  JustForceKOVAMode = 1;
  PlatInit(params.CommPort, 0);
  TimerHook();
  INT16 first = MainLoop(&params);
  INT16 second = MainLoop(&params);
  TimerRestore();
  PlatRestore();
  SkipBreak = 0;
  JustForceKOVAMode = 0;

  std::string shown = console.finish();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_NE(shown.find("ERROR: GPS Not Responding"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Waits, LoadingTest, testing::ValuesIn(kTimings),
                         [](const testing::TestParamInfo<Timing>& info) {
                           return info.param.name;
                         });

}  // namespace
