// quarn-station run as a child process, its loaders as its own children: many lines at once
// on virtual time against the built-in sensor model and on real time over TCP against
// quarn-sensor; the exit code, the summary, one log line per sensor, what every sensor saw;
// ESC at each prompt; Ctrl-C in the middle of a batch.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::Child;
using test_support::Environment;
using test_support::lines_of;
using test_support::read_file;
using test_support::SensorProgram;

std::string expected_wire(const std::string& name) {
  return read_file(std::string(QUARN_E2E_EXPECTED_DIR) + "/" + name + ".wire");
}

// What the sensor saw, less the line's format, which a tcp: line does not carry, and less
// the first version request, which the break sequence forgets by rule: the loader drains
// only its transmit ring before it waits for the next tick and breaks, so a tick that comes
// while the UART still shifts the request's last two characters has the break cut them, as
// on a real UART (the sensor records "wire=2" or "wire=3 status=break"). Which tick that is
// depends on how long the loader took to come there, so it is seen now and then on real
// time.
std::string over_tcp(const std::string& wire) {
  std::string seen = wire.substr(0, wire.find("port "));
  if (seen.rfind("frames 1f:", 0) == 0)
    seen.erase(7, seen.find(' ', 7) - 6);
  return seen;
}

// The log lines whose "line" is `line`, in order.
std::vector<std::string> logged(const std::vector<std::string>& log, const std::string& line) {
  std::vector<std::string> found;
  for (const std::string& l : log) {
    if (l.find("\"line\":\"" + line + "\"") != std::string::npos)
      found.push_back(l);
  }
  return found;
}

// The value of a string field of a log line.
std::string field_of(const std::string& log_line, const std::string& name) {
  std::string lead = "\"" + name + "\":\"";
  std::size_t at = log_line.find(lead);
  if (at == std::string::npos)
    return "";
  at += lead.size();
  return log_line.substr(at, log_line.find('"', at) - at);
}

std::string result_of(const std::string& log_line) {
  return field_of(log_line, "result");
}

// The events the plain output shows for line `n` (from 1) named `name`, in order.
std::vector<std::string> events_of(const std::string& out, std::size_t n, const std::string& name) {
  std::string lead = "line " + std::to_string(n) + ", " + name + ": ";
  std::vector<std::string> events;
  for (const std::string& l : lines_of(out)) {
    if (l.rfind(lead, 0) == 0)
      events.push_back(l.substr(lead.size()));
  }
  return events;
}

Child station(const std::vector<std::string>& args, const Environment& env, const std::string& keys,
              bool end_input = true) {
  std::vector<std::string> argv = {test_support::station_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Child(argv, env, keys, end_input);
}

// Eight lines of the built-in sensor with as many faults, loaded and verified twice: each
// sensor's record shows its own whole load as the loader alone would do it, the summary names
// every failed line and why (the one that stores a bit wrong among them), and the log has a
// line per sensor and batch.
TEST(Station, EightLinesAtOnceEachWithItsOwnLoad) {
  struct Line {
    std::string line, wire, result;
    bool loaded;
    const char* why;
  } lines[] = {
      {"sensor", "verify", "accepted", true, ""},
      {"sensor:reject", "verify_rejected", "rejected", false, "SEEPROM Configuration Rejected."},
      {"sensor:no-answer", "no_answer", "no-answer", false,
       "GPS did not acknowledge configuration message"},
      {"sensor:none", "", "not-responding", false, "GPS Not Responding"},
      {"sensor:early-version", "early_version", "not-responding", false, "GPS Not Responding"},
      {"sensor:stores-wrong", "verify_stores_wrong", "differs", false,
       "SEEPROM Configuration Read Back Differs"},
      {"sensor", "verify", "accepted", true, ""},
      {"sensor:no-read", "verify_no_read", "not-read", false,
       "GPS did not answer the read request"},
  };
  std::string dir = test_support::temp_dir("station");
  std::vector<std::string> args = {"--variant", "1", "--verify"};
  for (const Line& l : lines)
    args.push_back(l.line);
  Child s = station(args,
                    {{"QUARN_CLOCK", "virtual"},
                     {"QUARN_LOG", dir + "/station.log"},
                     {"QUARN_COM1_RECORD", dir + "/record-%n.txt"}},
                    "   y    n");
  EXPECT_EQ(s.finish(), 1) << s.out() << s.err();
  EXPECT_EQ(s.err(), "");
  const std::string& out = s.out();

  // One dialogue per batch, and the question after each.
  std::size_t warnings = 0;
  for (std::size_t at = out.find("WARNING THIS PROGRAM"); at != std::string::npos;
       at = out.find("WARNING THIS PROGRAM", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << out;
  std::string summary = "Loaded and verified 2 of 8 sensors.";
  for (std::size_t i = 0; i < 8; ++i) {
    if (!lines[i].loaded)
      summary +=
          "\nFailed: line " + std::to_string(i + 1) + ", " + lines[i].line + ": " + lines[i].why;
  }
  summary += "\nCheck GPS power and cable connections.";
  EXPECT_NE(out.find(summary + "\n\nDo you wish to Load another batch of GPS SEEPROMs? "
                               "[Y=yes,N=no]y"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(summary + "\n\nDo you wish to Load another batch of GPS SEEPROMs? "
                               "[Y=yes,N=no]n\n"),
            std::string::npos)
      << out;

  std::vector<std::string> log = lines_of(read_file(dir + "/station.log"));
  EXPECT_EQ(log.size(), 16u) << read_file(dir + "/station.log");
  // Each loader is a run of its own: the station's run and its batch group them.
  std::string station_run = field_of(log.at(0), "station_run");
  EXPECT_TRUE(std::regex_match(station_run, std::regex(R"(\d{8}T\d{6}Z-\d+)"))) << station_run;
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(field_of(log[i], "station_run"), station_run) << log[i];
    EXPECT_NE(log[i].find(i < 8 ? "\"batch\":1," : "\"batch\":2,"), std::string::npos) << log[i];
  }
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(lines[i].line);
    std::vector<std::string> mine = logged(log, lines[i].line);
    std::size_t same_name = static_cast<std::size_t>(
        std::count_if(lines, lines + 8, [&](const Line& l) { return l.line == lines[i].line; }));
    ASSERT_EQ(mine.size(), 2 * same_name);
    EXPECT_EQ(result_of(mine[0]), lines[i].result);
    if (lines[i].result == "accepted" || lines[i].result == "differs") {
      EXPECT_NE(mine[0].find(std::string("\"verified\":") + (lines[i].loaded ? "true" : "false")),
                std::string::npos)
          << mine[0];
    }
    EXPECT_NE(mine[0].find("\"program\":\"quarn001\""), std::string::npos) << mine[0];
    // The second batch's load, alone in the record its loader made.
    std::string record = read_file(dir + "/record-" + std::to_string(i + 1) + ".txt");
    if (!lines[i].wire.empty()) {
      EXPECT_EQ(test_support::wire_summary(test_support::parse_record(record)),
                expected_wire(lines[i].wire));
    }
  }
  test_support::remove_tree(dir);
}

// On virtual time a loader says a whole pass between two looks of the station: the plain
// output still has a line for every phase of it, in order, and one for its end.
TEST(Station, EveryPhaseOfAPassIsShownInTurn) {
  const std::vector<std::string> pass = {"breaks", "version", "sending", "waiting"};
  auto then = [&pass](std::vector<std::string> more) {
    std::vector<std::string> events = pass;
    events.insert(events.end(), more.begin(), more.end());
    return events;
  };
  const struct {
    std::string line;
    std::vector<std::string> events;
  } lines[] = {
      {"sensor", then({"verifying", "resetting", "loaded, verified"})},
      {"sensor:reject", then({"failed: SEEPROM Configuration Rejected."})},
      {"sensor:no-read", then({"verifying", "failed: GPS did not answer the read request"})},
      {"sensor:none", {"breaks", "version", "failed: GPS Not Responding"}},
  };
  std::vector<std::string> args = {"--variant", "1", "--verify"};
  for (const auto& l : lines)
    args.push_back(l.line);
  Child s = station(args, {{"QUARN_CLOCK", "virtual"}}, "   n");
  EXPECT_EQ(s.finish(), 1) << s.out() << s.err();
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(events_of(s.out(), i + 1, lines[i].line), lines[i].events) << s.out();
}

// On real time over TCP against quarn-sensor, beside the built-in sensor, verified: one plain
// line per event in the order of a pass, and the sensors each saw their own load.
TEST(Station, LinesOverTcpOnRealTime) {
  SensorProgram good = SensorProgram::tcp("default");
  SensorProgram reject = SensorProgram::tcp("reject");
  SensorProgram wrong = SensorProgram::tcp("stores-wrong");
  std::string dir = test_support::temp_dir("station");
  Child s =
      station({"--variant", "1", "--verify", good.line(), reject.line(), wrong.line(), "sensor"},
              {{"QUARN_LOG", dir + "/station.log"}}, "   n");
  EXPECT_EQ(s.finish(), 1) << s.out() << s.err();
  const std::string& out = s.out();
  EXPECT_EQ(events_of(out, 1, good.line()),
            std::vector<std::string>({"breaks", "version", "sending", "waiting", "verifying",
                                      "resetting", "loaded, verified"}))
      << out;
  EXPECT_NE(out.find("Loaded and verified 2 of 4 sensors.\nFailed: line 2, " + reject.line() +
                     ": SEEPROM Configuration Rejected.\nFailed: line 3, " + wrong.line() +
                     ": SEEPROM Configuration Read Back Differs\n"),
            std::string::npos)
      << out;
  std::vector<std::string> log = lines_of(read_file(dir + "/station.log"));
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(result_of(logged(log, good.line()).at(0)), "accepted");
  EXPECT_EQ(result_of(logged(log, reject.line()).at(0)), "rejected");
  EXPECT_EQ(result_of(logged(log, wrong.line()).at(0)), "differs");
  EXPECT_EQ(result_of(logged(log, "sensor").at(0)), "accepted");
  // quarn-sensor ends when its loader closes the line.
  const struct {
    SensorProgram* sensor;
    const char* wire;
  } seen[] = {{&good, "verify"}, {&reject, "verify_rejected"}, {&wrong, "verify_stores_wrong"}};
  for (const auto& x : seen) {
    EXPECT_EQ(over_tcp(test_support::wire_summary(test_support::parse_record(x.sensor->record()))),
              over_tcp(expected_wire(x.wire)))
        << x.wire;
  }
  test_support::remove_tree(dir);
}

// ESC at any prompt of the batch, or the end of the input there, cancels every line before
// anything is sent; the question follows, as after a loader's pass.
TEST(Station, EscAtAPromptCancelsTheBatch) {
  struct Case {
    const char* name;
    std::string keys;
    std::size_t prompts;
  } cases[] = {
      {"warning", "\x1bn", 1}, {"connect", " \x1bn", 2},           {"power", "  \x1b", 3},
      {"end of input", "", 1}, {"yes, then any key", "\x1by ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = test_support::temp_dir("station");
    Child s = station({"--variant", "1", "sensor", "sensor:reject"},
                      {{"QUARN_CLOCK", "virtual"},
                       {"QUARN_LOG", dir + "/station.log"},
                       {"QUARN_COM1_RECORD", dir + "/record-%n.txt"}},
                      c.keys);
    EXPECT_EQ(s.finish(), 2) << s.out() << s.err();
    std::size_t prompts = 0;
    for (std::size_t at = s.out().find("Press ESC"); at != std::string::npos;
         at = s.out().find("Press ESC", at + 1))
      ++prompts;
    EXPECT_EQ(prompts, c.prompts + (c.keys.find('y') != std::string::npos)) << s.out();
    EXPECT_NE(s.out().find("Loaded 0 of 2 sensors.\n\nDo you wish to Load another batch"),
              std::string::npos)
        << s.out();
    std::vector<std::string> log = lines_of(read_file(dir + "/station.log"));
    ASSERT_EQ(log.size(), 2u);
    for (const std::string& l : log)
      EXPECT_EQ(result_of(l), "cancelled") << l;
    for (int n : {1, 2}) {
      std::string record = read_file(dir + "/record-" + std::to_string(n) + ".txt");
      EXPECT_EQ(test_support::wire_summary(test_support::parse_record(record)),
                "frames\nbreaks 0\nstored\nport 9600 8O1\n");
    }
    test_support::remove_tree(dir);
  }
}

// A line whose loader cannot open its port fails before the dialogue, with the loader's own
// reason; the others load, and the log has a line for it too.
TEST(Station, ALineThatCannotStartIsNamedAtOnce) {
  std::string dir = test_support::temp_dir("station");
  const std::string missing = "/dev/quarn-station-no-such-port";
  Child s = station({"--variant", "1", "sensor", missing},
                    {{"QUARN_CLOCK", "virtual"}, {"QUARN_LOG", dir + "/station.log"}}, "   n");
  EXPECT_EQ(s.finish(), 1) << s.out() << s.err();
  std::size_t failed = s.out().find("line 2, " + missing + ": failed: ");
  EXPECT_LT(failed, s.out().find("WARNING")) << s.out();
  EXPECT_NE(s.out().find("Loaded 1 of 2 sensors.\nFailed: line 2, " + missing + ": "),
            std::string::npos)
      << s.out();
  std::vector<std::string> log = lines_of(read_file(dir + "/station.log"));
  ASSERT_EQ(log.size(), 2u) << read_file(dir + "/station.log");
  EXPECT_EQ(result_of(logged(log, "sensor").at(0)), "accepted");
  EXPECT_EQ(result_of(logged(log, missing).at(0)), "not-started");
  test_support::remove_tree(dir);
}

// The children of a process, as the kernel lists them.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> found;
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  pid_t child;
  while (in >> child)
    found.push_back(child);
  return found;
}

// Named by the device's last name part, as ser2net, minicom and cu name them.
std::string lock_file(const std::string& device) {
  return "/run/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

// Ctrl-C in the middle of a batch ends every loader in order: each gives its port back (no
// lock file stays), none is left running, and the station ends with 2.
TEST(Station, CtrlCMidBatchLeavesNoChildAndNoLock) {
  SensorProgram pty1 = SensorProgram::pty("default");
  SensorProgram pty2 = SensorProgram::pty("default");
  SensorProgram tcp = SensorProgram::tcp("default");
  std::string dir = test_support::temp_dir("station");
  std::vector<std::string> lines = {pty1.line(), pty2.line(), tcp.line(), "sensor"};
  Child s = station({"--variant", "1", lines[0], lines[1], lines[2], lines[3]},
                    {{"QUARN_LOG", dir + "/station.log"}}, "   ", false);
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_TRUE(s.wait_for("line " + std::to_string(i + 1) + ", " + lines[i] + ": breaks\n"))
        << s.out() << s.err();
  bool locks = access("/run/lock", W_OK) == 0;
  if (locks) {
    for (const std::string& pty : {pty1.line(), pty2.line()})
      EXPECT_EQ(access(lock_file(pty).c_str(), F_OK), 0) << "the loader holds " << pty;
  }
  std::vector<pid_t> loaders = children_of(s.pid());
  EXPECT_EQ(loaders.size(), 4u);
  s.signal(SIGINT);
  ASSERT_TRUE(s.ended_within(30000)) << s.out();
  EXPECT_EQ(s.finish(), 2) << s.out() << s.err();
  for (pid_t pid : loaders)
    EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "loader " << pid << " is still there";
  if (locks) {
    for (const std::string& pty : {pty1.line(), pty2.line()})
      EXPECT_NE(access(lock_file(pty).c_str(), F_OK), 0) << lock_file(pty) << " stayed";
  }
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_NE(s.out().find("line " + std::to_string(i + 1) + ", " + lines[i] + ": cancelled"),
              std::string::npos)
        << s.out();
  std::vector<std::string> log = lines_of(read_file(dir + "/station.log"));
  EXPECT_EQ(log.size(), 4u) << read_file(dir + "/station.log");
  for (const std::string& l : log)
    EXPECT_EQ(result_of(l), "cancelled") << l;
  test_support::remove_tree(dir);
}

// What the station refuses before it starts any loader.
TEST(Station, RefusesBeforeAnyLoaderStarts) {
  struct Case {
    std::vector<std::string> args;
    Environment env;
    const char* says;
  } cases[] = {
      {{"sensor"}, {}, "--variant N is needed"},
      {{"--variant", "1", "sensor", "sensor"},
       {{"QUARN_COM1_RECORD", "/tmp/one-record.txt"}},
       "QUARN_COM1_RECORD names one file for 2 lines"},
      {{"--variant", "1", "sensor"},
       {{"QUARN_LOG", "/quarn-station-no-such-folder/log"}},
       "cannot open"},
  };
  for (const Case& c : cases) {
    Child s = station(c.args, c.env, "   n");
    EXPECT_EQ(s.finish(), 1) << c.says;
    EXPECT_NE(s.err().find(c.says), std::string::npos) << s.err();
    EXPECT_EQ(s.out().find("WARNING"), std::string::npos) << s.out();
  }
}

TEST(Station, ListsTheSerialPorts) {
  Child s = station({"--list"}, {}, "");
  EXPECT_EQ(s.finish(), 0) << s.err();
  EXPECT_TRUE(s.out().rfind("by-id", 0) == 0 || s.out() == "no serial ports\n") << s.out();
}

}  // namespace
