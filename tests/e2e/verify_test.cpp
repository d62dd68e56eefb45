// ~v, verifying in the loading pass: against the built-in sensor model on virtual time and
// against quarn-sensor over TCP on real time, a sensor that stores what it accepts, one that
// stores a bit wrong, one that never answers the read, and one that rejects. The sensor's
// record shows the read request after its accept and before the reset, the console and the
// exit code say what happened, and the line in QUARN_LOG agrees with both; after a verified
// load, quarn-read appends its own line to the same record.
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::lines_of;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::RecordEvent;

struct Case {
  const char* scenario;
  int exit_code;
  std::vector<std::string> console;  // in this order after "Configuration sent."
  bool read;                         // the sensor received the read request
  bool reset;                        // and then the reset command
  const char* result;                // of the log line
  const char* verified;
};

const std::string kNotReset = "\n       GPS not reset into new configuration\n";

const Case kCases[] = {
    {"default",
     0,
     {"\nConfiguration Accepted!", "\nReading Back Configuration Data.\n\tPlease wait.",
      "\nConfiguration Verified!\nGPS will now reset into new configuration.\n"},
     true,
     true,
     "accepted",
     "true"},
    {"stores-wrong",
     1,
     {"\nConfiguration Accepted!", "\nDM: SEEPROM byte 14 sent 0xBA, read back 0xBB",
      "\n\nERROR: SEEPROM Configuration Read Back Differs" + kNotReset,
      "\nCheck GPS power and cable connections."},
     true,
     false,
     "differs",
     "false"},
    {"no-read",
     1,
     {"\nConfiguration Accepted!", "\n\nERROR: GPS did not answer the read request" + kNotReset,
      "\nCheck GPS power and cable connections."},
     true,
     false,
     "not-read",
     "false"},
    {"reject",
     1,
     {"\n\nERROR: SEEPROM Configuration Rejected.\n", "\nCheck GPS power and cable connections."},
     false,
     false,
     "rejected",
     "false"},
};

struct Param {
  bool real;  // quarn-sensor over TCP on real time, else the built-in model on virtual time
  Case c;
};

void PrintTo(const Param& p, std::ostream* os) {
  *os << (p.real ? "quarn-sensor " : "built-in ") << p.c.scenario;
}

// The position of the first event of the record that `match` accepts, or -1.
template <typename Match>
int first(const std::vector<RecordEvent>& record, Match match) {
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (match(record[i]))
      return static_cast<int>(i);
  }
  return -1;
}

bool field_is(const RecordEvent& e, const char* key, const char* value) {
  auto it = e.field.find(key);
  return it != e.field.end() && it->second == value;
}

class Verify : public testing::TestWithParam<Param> {};

TEST_P(Verify, WireConsoleExitCodeAndLogAgree) {
  const Param& p = GetParam();
  const Case& c = p.c;
  const std::string dir = test_support::temp_dir("verify");
  const std::string log = dir + "/station.log";
  const std::string eeprom = dir + "/eeprom";

  LoaderRun run;
  run.program = test_support::loader_path(2);
  run.args = {"~v", "~d"};
  run.keys = "   n";
  std::unique_ptr<test_support::SensorProgram> sensor;
  if (p.real) {
    sensor = std::make_unique<test_support::SensorProgram>(test_support::SensorProgram::tcp(
        c.scenario, 0, {"--eeprom", eeprom, "--clients", c.exit_code == 0 ? "2" : "1"}));
    run.env = {{"QUARN_COM1", sensor->line()}, {"QUARN_LOG", log}};
    run.record = false;
  } else {
    run.env = {{"QUARN_CLOCK", "virtual"},
               {"QUARN_COM1", std::string("sensor:") + c.scenario},
               {"QUARN_COM1_EEPROM", eeprom},
               {"QUARN_LOG", log}};
  }
  LoaderResult r = test_support::run_loader(run);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;

  std::size_t at = r.out.find("\nConfiguration sent.");
  ASSERT_NE(at, std::string::npos) << r.out;
  for (const std::string& text : c.console) {
    std::size_t next = r.out.find(text, at);
    EXPECT_NE(next, std::string::npos) << "missing, or out of order: " << text << "\n" << r.out;
    if (next != std::string::npos)
      at = next + text.size();
  }
  if (c.exit_code != 0) {
    EXPECT_EQ(r.out.find("Configuration Verified!"), std::string::npos);
  }

  // A verified load, then the station's own check: both lines in the one record.
  LoaderResult read;
  if (c.exit_code == 0) {
    LoaderRun check = run;
    check.program = test_support::reader_path();
    check.args = {"--expect", "2", "--json"};
    check.keys = "";
    check.record = false;
    read = test_support::run_loader(check);
    EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  }

  std::string record = p.real ? sensor->record() : r.record;
  std::vector<RecordEvent> events = test_support::parse_record(record);
  int accepted = first(events, [](const RecordEvent& e) {
    return e.kind == "send" && field_is(e, "what", "accepted");
  });
  auto frame_with = [&](const char* action) {
    return first(events, [&](const RecordEvent& e) {
      return e.kind == "frame" && field_is(e, "action", action);
    });
  };
  ASSERT_GE(frame_with("set"), 0) << "the sensor saw no set packet:\n" << record;
  int read_request = frame_with("read");
  int reset = frame_with("reset");
  EXPECT_EQ(read_request >= 0, c.read) << record;
  EXPECT_EQ(reset >= 0, c.reset) << record;
  if (c.read) {
    EXPECT_LT(accepted, read_request) << "the read request before the accept";
  }
  if (c.reset) {
    EXPECT_LT(read_request, reset) << "the reset before the read request";
  }

  std::vector<std::string> lines = lines_of(test_support::read_file(log));
  ASSERT_EQ(lines.size(), c.exit_code == 0 ? 2u : 1u) << test_support::read_file(log);
  const std::string want = std::string(R"("pass":1,"program":"quarn002",.*"result":")") + c.result +
                           R"(","verified":)" + c.verified + R"(,"code":)" +
                           std::to_string(c.exit_code) + R"(,.*"options":\["~d","~v"\]\}$)";
  EXPECT_TRUE(std::regex_search(lines[0], std::regex(want))) << lines[0];
  if (c.exit_code == 0) {
    EXPECT_TRUE(
        std::regex_search(lines[1], std::regex(R"("pass":1,"program":"quarn-read","variant":2,)"
                                               R"(.*"result":"ok","code":0,"expected":2,)"
                                               R"("checksum":"0x366d","checksum_ok":true,)")))
        << lines[1];
    auto run_of = [](const std::string& line) {
      std::smatch m;
      std::regex_search(line, m, std::regex(R"re("run":"([^"]+)")re"));
      return m[1].str();
    };
    EXPECT_NE(run_of(lines[0]), run_of(lines[1])) << "two programs, two runs";
  }
  test_support::remove_tree(dir);
}

std::vector<Param> params() {
  std::vector<Param> out;
  for (bool real : {false, true}) {
    for (const Case& c : kCases)
      out.push_back({real, c});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Sensors, Verify, testing::ValuesIn(params()),
                         [](const testing::TestParamInfo<Param>& info) {
                           std::string name =
                               std::string(info.param.real ? "program_" : "builtin_") +
                               info.param.c.scenario;
                           for (char& ch : name)
                             if (ch == '-')
                               ch = '_';
                           return name;
                         });

}  // namespace
