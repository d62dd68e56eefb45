// Every fault the sensor model can put on the line, against the real quarn001 on virtual
// time: the whole console transcript, the exit code and what the sensor saw, all from
// expected/ (made by make_expected.py from the rules), and on every case the two promises:
// no success is reported and no reset command is sent unless the sensor accepted a set
// packet it had received.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "sensor/sensor.h"
#include "tests/support/cases.h"
#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"
#include "tests/support/transcripts.h"

namespace {

using test_support::loader_path;
using test_support::LoaderCase;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::parse_record;
using test_support::read_file;
using test_support::RecordEvent;
using test_support::wire_summary;

std::string expected_path(const std::string& name) {
  return std::string(QUARN_FAULTS_EXPECTED_DIR) + "/" + name;
}

using Case = LoaderCase;

std::vector<Case> load_cases() {
  return test_support::load_cases(expected_path("cases.txt"));
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

bool is(const RecordEvent& e, const char* key, const char* value) {
  auto it = e.field.find(key);
  return it != e.field.end() && it->second == value;
}

// In the sensor's record: each reset command it received, and each acceptance the loader
// announced, must be backed by an accept the sensor sent for a set packet it had received,
// one accept for each.
void expect_success_only_after_accept(const std::string& out,
                                      const std::vector<RecordEvent>& record) {
  bool set_pending = false;
  int accepts_for_resets = 0;
  std::size_t accepts = 0;
  for (const RecordEvent& e : record) {
    if (e.kind == "frame" && e.number("id") == 0x8E &&
        (is(e, "action", "set") || is(e, "action", "erase") || is(e, "action", "bad-set"))) {
      set_pending = true;
    } else if (e.kind == "send" && is(e, "what", "accepted") && set_pending) {
      set_pending = false;
      ++accepts;
      ++accepts_for_resets;
    } else if (e.kind == "frame" && e.number("id") == 0x1E) {
      EXPECT_GT(accepts_for_resets, 0) << "reset command at " << e.t << " without an accept";
      --accepts_for_resets;
    }
  }
  EXPECT_LE(count_of(out, "\nConfiguration Accepted!"), accepts)
      << "success announced more often than the sensor accepted";
}

TEST(FaultMatrix, HasEveryScenarioLoadedOnceAndTwice) {
  std::set<std::string> once, twice;
  for (const Case& c : load_cases()) {
    if (c.arguments.empty())
      (count_of(c.keys, "y") ? twice : once).insert(c.scenario);
  }
  for (const auto& scenario : sensor::scenarios()) {
    EXPECT_TRUE(once.count(scenario.first)) << scenario.first << ": no case loading once";
    EXPECT_TRUE(twice.count(scenario.first)) << scenario.first << ": no case loading twice";
  }
}

class FaultMatrix : public testing::TestWithParam<Case> {};

TEST_P(FaultMatrix, TranscriptExitCodeAndWire) {
  const Case& c = GetParam();
  LoaderRun run;
  run.program = loader_path(1);
  run.args = c.args();
  run.env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor:" + c.scenario}};
  run.keys = c.keys;
  LoaderResult r = run_loader(run);

  std::string expected = read_file(expected_path(c.name + ".out"));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_TRUE(r.out == expected) << test_support::first_difference(expected, r.out)
                                 << "\nstderr: " << r.err;

  std::vector<RecordEvent> record = parse_record(r.record);
  expect_success_only_after_accept(r.out, record);
  if (c.scenario != "none") {
    EXPECT_EQ(wire_summary(record), read_file(expected_path(c.name + ".wire")));
  }
}

INSTANTIATE_TEST_SUITE_P(Sensor, FaultMatrix, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
