// The line the loader builds for the record of passes, against a machine that records what it
// is handed: every field from the pass, the line's name escaped for JSON, made valid UTF-8 and
// cut to fit between characters, and nothing at all when the machine keeps no record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "quarn/main.h"
#include "tests/support/files.h"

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
  strcpy(stamp->run, "20261224T010000Z-42");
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
    VerifySEEPROMConfig = 0;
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

// The pass number of a line, and the line with it written as N: the number counts the passes
// of the process, which runs the tests in any order.
int pass_of(const std::string& line) {
  std::smatch m;
  return std::regex_search(line, m, std::regex(R"("pass":(\d+),)")) ? std::stoi(m[1]) : -1;
}
std::string any_pass(const std::string& line) {
  return std::regex_replace(line, std::regex(R"("pass":\d+,)"), "\"pass\":N,");
}

TEST_F(LogLineTest, EveryFieldFromThePass) {
  SkipBreak = JustForceKOVAMode = debug_mode = 1;
  std::string first = pass(PASS_BINARY, 0, true);
  EXPECT_EQ(any_pass(first),
            "{\"time\":\"2026-12-24T01:02:03Z\",\"run\":\"20261224T010000Z-42\",\"pass\":N,"
            "\"program\":\"quarn004\",\"variant\":4,\"port\":2,"
            "\"line\":\"/dev/ttyUSB0\",\"result\":\"binary\",\"verified\":null,\"code\":0,"
            "\"version\":\"02100c167e0105030b7d\",\"checksum\":\"0x1234\",\"seconds\":2.345,"
            "\"options\":[\"-b\",\"~d\",\"~t\"]}");
  SkipBreak = JustForceKOVAMode = debug_mode = 0;
  std::string second = pass(PASS_NOT_RESPONDING, 1, false, 60);
  EXPECT_EQ(any_pass(second),
            "{\"time\":\"2026-12-24T01:02:03Z\",\"run\":\"20261224T010000Z-42\",\"pass\":N,"
            "\"program\":\"quarn004\",\"variant\":4,\"port\":2,"
            "\"line\":\"/dev/ttyUSB0\",\"result\":\"not-responding\",\"verified\":null,"
            "\"code\":1,\"version\":null,\"checksum\":\"0x1234\",\"seconds\":0.060,"
            "\"options\":[]}")
      << "a version report of an earlier pass is not this pass's";
  EXPECT_EQ(appended.size(), 2u);
  EXPECT_EQ(pass_of(second), pass_of(first) + 1);
}

// With ~v only a pass that read back what it sent is verified; a differing pass has a result
// of its own.
TEST_F(LogLineTest, VerifiedOnlyWhenTheReadBackMatched) {
  VerifySEEPROMConfig = 1;
  const struct {
    UBYTE outcome;
    INT16 code;
    const char* says;
  } cases[] = {
      {PASS_ACCEPTED, 0, "\"result\":\"accepted\",\"verified\":true,\"code\":0,"},
      {PASS_DIFFERS, 1, "\"result\":\"differs\",\"verified\":false,\"code\":1,"},
      {PASS_NOT_READ, 1, "\"result\":\"not-read\",\"verified\":false,\"code\":1,"},
      {PASS_REJECTED, 1, "\"result\":\"rejected\",\"verified\":false,\"code\":1,"},
  };
  for (const auto& c : cases) {
    std::string line = pass(c.outcome, c.code, true);
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    EXPECT_NE(line.find("\"options\":[\"~v\"]}"), std::string::npos) << line;
  }
}

TEST_F(LogLineTest, ResultNamesAndTheLineWhenNothingIsUsed) {
  const struct {
    UBYTE outcome;
    const char* name;
  } outcomes[] = {{PASS_ACCEPTED, "accepted"},   {PASS_REJECTED, "rejected"},
                  {PASS_NO_ANSWER, "no-answer"}, {PASS_NOT_RESPONDING, "not-responding"},
                  {PASS_CANCELLED, "cancelled"}, {PASS_BINARY, "binary"},
                  {PASS_NOT_SENT, "not-sent"},   {PASS_DIFFERS, "differs"},
                  {PASS_NOT_READ, "not-read"},   {PASS_NOT_RESET, "not-reset"}};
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

// The value of "line" as the record holds it.
std::string line_value(const std::string& line) {
  std::size_t from = line.find("\"line\":\"") + 8;
  std::size_t to = line.find("\",\"result\":");
  return line.substr(from, to - from);
}

// Every line, as Python's json module reads it in strict mode from bytes that must be UTF-8
// (also without lone surrogates), is one JSON object whose "line" is the text expected.
void expect_strict_json(const std::vector<std::string>& lines) {
  if (system("python3 -c '' 2>/dev/null") != 0)
    GTEST_SKIP() << "no python3";
  std::string path = test_support::temp_path("log-line");
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  ASSERT_TRUE(test_support::write_file(path, text));
  std::string check =
      "python3 -c 'import json,sys\n"
      "for raw in open(sys.argv[1], \"rb\"):\n"
      "  o = json.loads(raw.decode(\"utf-8\", \"strict\"), strict=True)\n"
      "  assert isinstance(o, dict)\n"
      "  o[\"line\"].encode(\"utf-8\", \"strict\")\n' '" +
      path + "'";
  EXPECT_EQ(system(check.c_str()), 0) << text;
  unlink(path.c_str());
}

// What is not UTF-8 becomes U+FFFD, one for each byte that begins no well-formed sequence;
// what is UTF-8 stays as it is.
TEST_F(LogLineTest, ANameThatIsNotUtf8IsMadeValid) {
  const std::string r = "\\ufffd";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"two, three and four bytes", "/dev/t\xc3\xa9st-\xe2\x82\xac-\xf0\x9f\x98\x80",
       "/dev/t\xc3\xa9st-\xe2\x82\xac-\xf0\x9f\x98\x80"},
      {"the highest code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"Latin-1", "caf\xe9", "caf" + r},
      {"a stray continuation byte", "a\x80z", "a" + r + "z"},
      {"bytes that begin nothing", "\xfe\xff\xc0\xc1", r + r + r + r},
      {"an overlong slash in two bytes", "\xc0\xaf", r + r},
      {"an overlong slash in three bytes", "\xe0\x80\xaf", r + r + r},
      {"an overlong slash in four bytes", "\xf0\x80\x80\xaf", r + r + r + r},
      {"a surrogate, high and low", "\xed\xa0\x80\xed\xbf\xbf", r + r + r + r + r + r},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", r + r + r + r + r + r},
      {"a sequence cut short",
       "\xe2\x82"
       "A\xf0\x9f\x98",
       r + r + "A" + r + r + r},
      {"control characters stay escaped", "a\x7f\x1f", "a\x7f\\u001f"},
  };
  std::vector<std::string> lines;
  for (const auto& c : cases) {
    line_name = c.in;
    lines.push_back(pass(PASS_ACCEPTED, 0, false));
    EXPECT_EQ(line_value(lines.back()), c.out) << c.name;
  }
  expect_strict_json(lines);
}

// A long name is cut between characters, wherever the limit falls in a character of two,
// three or four bytes.
TEST_F(LogLineTest, ALongNameIsCutBetweenCharacters) {
  std::vector<std::string> lines;
  for (const std::string wide : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
    for (int shift = 0; shift < 4; ++shift) {
      std::string name = "/dev/" + std::string(585 + shift, 'x');
      for (int i = 0; i < 10; ++i)
        name += wide;
      line_name = name;
      lines.push_back(pass(PASS_ACCEPTED, 0, false));
      std::string value = line_value(lines.back());
      ASSERT_GE(value.size(), 3u);
      EXPECT_EQ(value.substr(value.size() - 3), "...") << value;
      std::string kept = value.substr(0, value.size() - 3);
      EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
      EXPECT_LT(kept.size(), name.size());
      EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80)
          << "cut inside a character: " << kept.size();
      EXPECT_LE(kept.size() + 5, static_cast<std::size_t>(LOG_NAME_ROOM)) << "quotes and ...";
    }
  }
  expect_strict_json(lines);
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
  EXPECT_NE(appended[0].find("\"result\":\"cancelled\",\"verified\":null,\"code\":1,"),
            std::string::npos);
  LogPassStopped(&params, 2);
  EXPECT_EQ(appended.size(), 1u);
}

}  // namespace
