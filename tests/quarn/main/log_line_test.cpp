// The line the loader builds for the record of passes, against a machine that records what it
// is handed: every field from the pass, the line's name escaped for JSON and cut to fit, and
// nothing at all when the machine keeps no record.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarn/main.h"

// The pass as main_loading and main_entry would leave it.
const UBYTE BuildVariant = 4;
UBYTE PassOutcome;
UINT16 PassChecksum;

namespace {

bool keeps_record = true;
std::string line_name;
bool line_plugged = true;
std::uint32_t millis = 0;
std::vector<std::string> appended;

}  // namespace

extern "C" int16_t pc_log_stamp(uint8_t port, PC_LOG_STAMP* stamp) {
  if (!keeps_record)
    return 0;
  strcpy(stamp->time, "2026-12-24T01:02:03Z");
  stamp->millis = millis;
  stamp->line = line_plugged ? line_name.c_str() : nullptr;
  (void)port;
  return 1;
}

extern "C" void pc_log_append(const char* text) {
  appended.push_back(text);
}

namespace {

class LogLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeps_record = true;
    line_name = "/dev/ttyUSB0";
    line_plugged = true;
    millis = 1000;
    appended.clear();
    memset(&params, 0, sizeof params);
    params.CommPort = 2;
    debug_mode = SEEPROMErasureOnly = JamVersionMsg = JustForceKOVAMode = SkipBreak = 0;
    PassChecksum = 0x1234;
  }
  // One pass that lasts `ms` and ends with `outcome` and `code`, with or without a version.
  std::string pass(UBYTE outcome, INT16 code, bool version, std::uint32_t ms = 2345) {
    LogPassStart();
    if (version) {
      const UBYTE report[VERSION_REPORT_LEN] = {0x02, 0x10, 0x0C, 0x16, 0x7E,
                                                0x01, 0x05, 0x03, 0x0B, 0x7D};
      memcpy(VersionReport, report, sizeof report);
      VersionReportAvail = 1;
    }
    millis += ms;
    PassOutcome = outcome;
    LogPassEnd(&params, code);
    return appended.empty() ? "" : appended.back();
  }

  ConfigParams params;
};

TEST_F(LogLineTest, EveryFieldFromThePass) {
  SkipBreak = JustForceKOVAMode = debug_mode = 1;
  EXPECT_EQ(pass(PASS_BINARY, 0, true),
            "{\"time\":\"2026-12-24T01:02:03Z\",\"program\":\"quarn004\",\"variant\":4,\"port\":2,"
            "\"line\":\"/dev/ttyUSB0\",\"result\":\"binary\",\"code\":0,"
            "\"version\":\"02100c167e0105030b7d\",\"checksum\":\"0x1234\",\"seconds\":2.345,"
            "\"options\":[\"-b\",\"~d\",\"~t\"]}");
  SkipBreak = JustForceKOVAMode = debug_mode = 0;
  EXPECT_EQ(pass(PASS_NOT_RESPONDING, 1, false, 60),
            "{\"time\":\"2026-12-24T01:02:03Z\",\"program\":\"quarn004\",\"variant\":4,\"port\":2,"
            "\"line\":\"/dev/ttyUSB0\",\"result\":\"not-responding\",\"code\":1,"
            "\"version\":null,\"checksum\":\"0x1234\",\"seconds\":0.060,\"options\":[]}")
      << "a version report of an earlier pass is not this pass's";
  EXPECT_EQ(appended.size(), 2u);
}

TEST_F(LogLineTest, ResultNamesAndTheLineWhenNothingIsUsed) {
  const struct {
    UBYTE outcome;
    const char* name;
  } outcomes[] = {{PASS_ACCEPTED, "accepted"},   {PASS_REJECTED, "rejected"},
                  {PASS_NO_ANSWER, "no-answer"}, {PASS_NOT_RESPONDING, "not-responding"},
                  {PASS_CANCELLED, "cancelled"}, {PASS_BINARY, "binary"},
                  {PASS_NOT_SENT, "not-sent"}};
  for (const auto& o : outcomes) {
    std::string line = pass(o.outcome, 1, false);
    EXPECT_NE(line.find(std::string("\"result\":\"") + o.name + "\""), std::string::npos) << line;
  }
  line_plugged = false;
  EXPECT_NE(pass(PASS_NOT_RESPONDING, 1, false).find("\"line\":null,"), std::string::npos);
  line_plugged = true;
  params.SimulatedGPS = 1;
  std::string simulated = pass(PASS_NOT_RESPONDING, 1, false);
  EXPECT_NE(simulated.find("\"line\":null,"), std::string::npos) << "no port is used";
  EXPECT_NE(simulated.find("\"options\":[\"~s\"]"), std::string::npos);
}

TEST_F(LogLineTest, TheLinesNameIsEscapedAndCutToFit) {
  line_name = std::string("/dev/a\"b\\c\td\x01") + "e";
  EXPECT_NE(pass(PASS_ACCEPTED, 0, false).find("\"line\":\"/dev/a\\\"b\\\\c\\u0009d\\u0001e\","),
            std::string::npos)
      << appended.back();
  line_name = "/dev/" + std::string(3000, 'x');
  std::string line = pass(PASS_ACCEPTED, 0, false);
  EXPECT_LT(line.size(), 1023u);
  EXPECT_NE(line.find("xxx...\",\"result\":\"accepted\""), std::string::npos) << line;
  EXPECT_EQ(line.substr(line.size() - 13), "\"options\":[]}") << "the line is whole";
  line_name = "/dev/" + std::string(3000, '\x02');
  line = pass(PASS_ACCEPTED, 0, false);
  EXPECT_LT(line.size(), 1023u);
  EXPECT_EQ(line.substr(line.size() - 13), "\"options\":[]}");
}

TEST_F(LogLineTest, NothingWhenTheMachineKeepsNoRecord) {
  keeps_record = false;
  pass(PASS_ACCEPTED, 0, true);
  LogPassStopped(&params, 2);
  EXPECT_TRUE(appended.empty());
}

// A stop from outside ends the pass that runs, and only one: once a pass has ended, a stop
// at the question after it leaves no second line.
TEST_F(LogLineTest, AStopEndsTheRunningPassOnce) {
  LogPassStart();
  millis += 500;
  LogPassStopped(&params, 1);
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_NE(appended[0].find("\"result\":\"cancelled\",\"code\":1,"), std::string::npos);
  LogPassStopped(&params, 2);
  EXPECT_EQ(appended.size(), 1u);
}

}  // namespace
