// QUARN_LOG: one JSON line per pass, appended across runs, with the fields a station needs
// to show afterwards what each sensor got; a log that cannot be opened refused before the
// first prompt, one that cannot be written said once without changing the pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"

namespace {

using test_support::lines_of;
using test_support::loader_path;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::run_loader;

using test_support::read_file;

std::string temp_dir() {
  return test_support::temp_dir("log");
}

// The version report of the sensor model, as hex.
const char kVersion[] = "\"02100c167e0105030b7d\"";

// What one log line must hold. The fields marked as JSON values carry their own quotes, while
// result is bare and gets them in pattern(). The order matters to the brace lists below, which may
// stop after options: a list ending in "[]", 1, 2 means port 1, pass 2.
struct Pass {
  std::string line;  // the JSON value of "line"
  std::string result;
  int code;
  std::string version;  // a JSON value
  std::string options;  // the JSON array
  int port = 1;
  int pass = 1;                   // its number in the run
  std::string verified = "null";  // a JSON value
};

// The line a pass of quarn003 must leave; the time and the seconds are matched by form.
std::regex pattern(const Pass& p) {
  // Puts a backslash before each character that is special in a regex, so that the options "[]"
  // match as two brackets and not as a character class.
  auto quote = [](const std::string& s) {
    return std::regex_replace(s, std::regex(R"([\[\]{}().*+?^$|\\])"), R"(\$&)");
  };
  // Used with regex_match, which must cover the whole line: a field added, missing or in another
  // place fails the test. The program name, variant and checksum are those of variant 3, the one
  // run_logged starts.
  return std::regex(
      R"(\{"time":"20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\dZ","run":"20\d{6}T\d{6}Z-\d+",)"
      R"("pass":)" +
      std::to_string(p.pass) + R"(,"program":"quarn003","variant":3,"port":)" +
      std::to_string(p.port) + R"(,"line":)" + quote(p.line) + R"(,"result":")" + p.result +
      R"(","verified":)" + p.verified + R"(,"code":)" + std::to_string(p.code) + R"(,"version":)" +
      quote(p.version) + R"(,"checksum":"0x26ab","seconds":\d+\.\d{3},"options":)" +
      quote(p.options) + R"(\})");
}

LoaderResult run_logged(const std::string& log, const std::string& com1,
                        const std::vector<std::string>& args, const std::string& keys) {
  LoaderRun run;
  run.program = loader_path(3);
  run.args = args;
  run.env = {
      {"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", com1}, {"QUARN_COM2", "none"}, {"QUARN_LOG", log}};
  run.keys = keys;
  run.record = false;
  return run_loader(run);
}

// Every line of the file after the first `skip` is one JSON object, as a JSON parser reads it.
void expect_json_lines(const std::string& path, int skip) {
  // Without a working python3 this check is passed over; the patterns still judge the lines.
  if (system("python3 -c '' 2>/dev/null") != 0)
    return;
  // The line break is needed, since Python allows no "for" after a semicolon. The path stands in
  // single quotes for the shell, so it must contain none itself.
  std::string command = "python3 -c 'import json,sys\nfor l in open(sys.argv[1]).readlines()[" +
                        std::to_string(skip) + ":]: assert isinstance(json.loads(l), dict)' '" +
                        path + "'";
  EXPECT_EQ(system(command.c_str()), 0) << "not one JSON object a line: " << read_file(path);
}

TEST(PassLog, AppendsOneLinePerPassAcrossRuns) {
  const std::string dir = temp_dir();
  const std::string log = dir + "/station.log";
  // The temporary stream is closed at the end of this statement, so the line is in the file before
  // the first run appends to it.
  std::ofstream(log) << "a line of an earlier day\n";

  LoaderResult two = run_logged(log, "sensor", {}, "   y    n");
  EXPECT_EQ(two.exit_code, 0) << two.err;
  LoaderResult rejected = run_logged(log, "sensor:reject", {}, "   n");
  EXPECT_EQ(rejected.exit_code, 1) << rejected.err;
  // The escape ends before the 'n', which is no hex digit; a key from 0-9 or a-f in its place
  // would be taken into it.
  LoaderResult esc = run_logged(log, "sensor", {"-b"}, "\x1bn");
  EXPECT_EQ(esc.exit_code, 2) << esc.err;
  for (const LoaderResult* r : {&two, &rejected, &esc})
    EXPECT_EQ(r->err, "");

  std::vector<std::string> lines = lines_of(read_file(log));
  // One line from before, two from the first run, whose 'y' asks for another pass, and one from
  // each of the other two.
  ASSERT_EQ(lines.size(), 5u) << read_file(log);
  EXPECT_EQ(lines[0], "a line of an earlier day");
  const Pass want[] = {
      {"\"sensor\"", "accepted", 0, kVersion, "[]"},
      {"\"sensor\"", "accepted", 0, kVersion, "[]", 1, 2},
      {"\"sensor:reject\"", "rejected", 1, kVersion, "[]"},
      {"\"sensor\"", "cancelled", 2, "null", "[\"-b\"]"},
  };
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(std::regex_match(lines[i + 1], pattern(want[i]))) << lines[i + 1];
  // The passes of one run share its id; each run has its own.
  auto run_of = [](const std::string& line) { return line.substr(line.find("\"run\":"), 32); };
  // The 32 characters are 7 for "run":" with its quotes, 17 for the id up to its last hyphen, and
  // 8 more. Even if a single digit follows the hyphen, they end within the name of the pass field,
  // before the number that differs between two passes of a run.
  EXPECT_EQ(run_of(lines[1]), run_of(lines[2]));
  EXPECT_NE(run_of(lines[2]), run_of(lines[3]));
  EXPECT_NE(run_of(lines[3]), run_of(lines[4]));
  // A pass that loaded a sensor lasts at least its break sequence (102 ticks, 5.6 s).
  double seconds = std::stod(lines[1].substr(lines[1].find("\"seconds\":") + 10));
  // 102 ticks of 65536/1193182 s make 5.602 s, just above this bound, so a pass that cut the
  // sequence short by one tick would fail here.
  EXPECT_GT(seconds, 5.6);
  EXPECT_LT(seconds, 30.0);

  expect_json_lines(log, 1);
  test_support::remove_tree(dir);
}

TEST(PassLog, EachWayAPassEndsHasItsResult) {
  // Each case is a run of its own with one pass. The options are not logged in the order given: ~t
  // ~j comes out as ~j, ~t. The port choice -c2 is not among them but shows in the port field.
  struct Case {
    std::string name, com1;
    std::vector<std::string> args;
    std::string keys;
    int exit_code;
    Pass pass;
  } cases[] = {
      {"no answer",
       "sensor:no-answer",
       {},
       "   n",
       1,
       {"\"sensor:no-answer\"", "no-answer", 1, kVersion, "[]"}},
      {"not responding",
       "sensor:none",
       {"~d"},
       "   n",
       1,
       {"\"sensor:none\"", "not-responding", 1, "null", "[\"~d\"]"}},
      {"binary",
       "sensor",
       {"~t", "~j"},
       "   n",
       0,
       {"\"sensor\"", "binary", 0, kVersion, "[\"~j\",\"~t\"]"}},
      {"erased", "sensor", {"~e"}, "   n", 0, {"\"sensor\"", "accepted", 0, kVersion, "[\"~e\"]"}},
      {"simulated: no line is used",
       "sensor",
       {"~s"},
       "   n",
       1,
       {"null", "not-responding", 1, "null", "[\"~s\"]"}},
      {"COM2", "none", {"-c2"}, "   n", 1, {"null", "not-responding", 1, "null", "[]", 2}},
  };
  const std::string dir = temp_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = dir + "/one.log";
    LoaderResult r = run_logged(log, c.com1, c.args, c.keys);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    std::vector<std::string> lines = lines_of(read_file(log));
    ASSERT_EQ(lines.size(), 1u) << read_file(log);
    EXPECT_TRUE(std::regex_match(lines[0], pattern(c.pass))) << lines[0];
    // The cases share one file name, and the loader appends; without this the next case would find
    // two lines.
    unlink(log.c_str());
  }
  test_support::remove_tree(dir);
}

// A stop from outside in the middle of a pass ends it: the line says so, with the exit code.
TEST(PassLog, StopDuringAPassIsCancelled) {
  const std::string dir = temp_dir();
  const std::string log = dir + "/stop.log";
  LoaderRun run;
  run.program = loader_path(3);
  run.env = {{"QUARN_CLOCK", "virtual"},
             {"QUARN_COM1", "sensor"},
             {"QUARN_COM2", "none"},
             {"QUARN_LOG", log}};
  run.keys = " ";
  run.record = false;
  // The single key in run.keys answers the prompt before this one. The signal therefore lands
  // inside the pass but before the sensor has been asked anything, which is why the version is
  // null in the expected line.
  run.stop_after =
      "Connect the GPS Sensor to COM 1\nPress ESC to exit, or any key when you "
      "are ready to continue.";
  run.stop_signal = SIGINT;
  LoaderResult r = run_loader(run);
  EXPECT_EQ(r.exit_code, 2) << r.err;
  std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 1u) << read_file(log);
  EXPECT_TRUE(std::regex_match(lines[0], pattern({"\"sensor\"", "cancelled", 2, "null", "[]"})))
      << lines[0];
  test_support::remove_tree(dir);
}

TEST(PassLog, ALogThatCannotBeOpenedIsRefusedBeforeTheFirstPrompt) {
  const std::string dir = temp_dir();
  const std::string target = dir + "/elsewhere";
  std::ofstream(target) << "not to be touched\n";
  // The link leads to a file that could be written, so only a refusal to follow it gives the error
  // expected below; the target's text is compared at the end to show that nothing was appended
  // through it.
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link.log").c_str()), 0);
  struct Case {
    std::string path, says;
  } cases[] = {
      {dir + "/link.log", "it is a symbolic link (name the file itself)"},
      {dir + "/no/such/folder.log", "No such file or directory"},
      {dir, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    LoaderResult r = run_logged(c.path, "sensor", {}, "   n");
    EXPECT_EQ(r.exit_code, 1);
    // The first letter tells the two kinds of message apart: the one for a link starts with a
    // small 'i' and has its own advice, while the system's texts, "No such..." and "Is a...", are
    // followed by the hint about the folder.
    EXPECT_EQ(r.err, "QUARN_LOG: cannot open '" + c.path + "': " + c.says +
                         (c.says[0] == 'i' ? "" : " (name a file in a folder you can write)") +
                         "\n");
    EXPECT_EQ(r.out.find("WARNING THIS PROGRAM"), std::string::npos) << "a prompt was shown";
  }
  EXPECT_EQ(read_file(target), "not to be touched\n");
  test_support::remove_tree(dir);
}

TEST(PassLog, AFailingWriteIsSaidOnceAndChangesNoPass) {
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full";
  // /dev/full can be opened but fails each write for lack of space. Two passes mean two lines that
  // cannot be written, yet the message is expected once.
  LoaderResult logged = run_logged("/dev/full", "sensor", {}, "   y    n");
  // The same keys and sensor without QUARN_LOG give the console text to compare with; virtual time
  // keeps the host's speed out of both runs.
  LoaderRun plain;
  plain.program = loader_path(3);
  plain.env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}, {"QUARN_COM2", "none"}};
  plain.keys = "   y    n";
  plain.record = false;
  LoaderResult unlogged = run_loader(plain);
  EXPECT_EQ(logged.exit_code, 0);
  EXPECT_EQ(logged.out, unlogged.out);
  EXPECT_EQ(logged.err,
            "QUARN_LOG: cannot write '/dev/full': No space left on device; the "
            "passes go on\n");
}

}  // namespace
