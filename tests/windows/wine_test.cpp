// The Windows programs under Wine, run from the Linux build: the loaders on virtual time
// against the built-in sensor model (every end-to-end case and the fault matrix: transcripts
// equal to the Linux build's, line ends aside, and the same wire), real-time loads over tcp:
// and rfc2217:// against the Linux quarn-sensor, a COM port on a pty pair against
// quarn-sensor --device, and keys, ESC and Ctrl-C on a console under tmux. Every test skips
// when the Windows build (the windows preset) is not there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cases.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"
#include "tests/support/raw_port.h"
#include "tests/support/record.h"
#include "tests/support/strict_rfc2217.h"
#include "tests/support/transcripts.h"

namespace {

using test_support::Child;
using test_support::Environment;
using test_support::LoaderCase;
using test_support::read_file;
using test_support::SensorProgram;

const std::string kBuild = QUARN_WINDOWS_BUILD;

std::string loader_exe(int variant) {
  return kBuild + "/quarn/quarn00" + std::to_string(variant) + ".exe";
}

bool built() {
  return access(loader_exe(1).c_str(), R_OK) == 0;
}

#define SKIP_WITHOUT_WINDOWS_BUILD()               \
  if (!built())                                    \
  GTEST_SKIP() << "no Windows build in " << kBuild \
               << " (cmake --preset windows && cmake --build --preset windows)"

// The text with the CR of every CR LF taken out: Windows ends console lines so.
std::string lf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      continue;
    out += text[i];
  }
  return out;
}

// A Linux path as the Windows programs name it: Wine's drive Z: is the root.
std::string windows_path(const std::string& path) {
  return "Z:" + path;
}

Environment wine_env(Environment env) {
  env.emplace_back("WINEPREFIX", QUARN_WINEPREFIX);
  env.emplace_back("WINEDEBUG", "-all");
  return env;
}

struct WineRun {
  int exit_code;
  std::string out, err;
};

WineRun run_wine(const std::string& exe, const std::vector<std::string>& args,
                 const Environment& env, const std::string& keys) {
  std::vector<std::string> argv = {WINE_PATH, exe};
  argv.insert(argv.end(), args.begin(), args.end());
  Child program(argv, wine_env(env), keys, true);
  int code = program.finish();
  return {code, lf(program.out()), lf(program.err())};
}

int count_lines(const std::string& text, const std::string& start) {
  int n = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    std::size_t sp = line.find(' ');
    if (sp != std::string::npos && line.compare(sp + 1, start.size(), start) == 0)
      ++n;
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return n;
}

// One case of an expected list, on virtual time, with the sensor's record.
struct VirtualCase {
  std::string dir;  // where the case list and its expected files are
  LoaderCase c;
};

void PrintTo(const VirtualCase& v, std::ostream* os) {
  *os << v.c.name;
}

std::vector<VirtualCase> cases_of(const std::string& dir) {
  std::vector<VirtualCase> cases;
  for (const LoaderCase& c : test_support::load_cases(dir + "/cases.txt"))
    cases.push_back({dir, c});
  return cases;
}

class VirtualTime : public testing::TestWithParam<VirtualCase> {};

TEST_P(VirtualTime, TranscriptExitCodeAndWireAsOnLinux) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  const VirtualCase& v = GetParam();
  std::string record = test_support::temp_path("record");
  unlink(record.c_str());
  WineRun r = run_wine(loader_exe(v.c.variant), v.c.args(),
                       {{"QUARN_CLOCK", "virtual"},
                        {"QUARN_COM1", "sensor:" + v.c.scenario},
                        {"QUARN_COM2", "none"},
                        {"QUARN_COM1_RECORD", windows_path(record)}},
                       v.c.keys);
  std::string expected = read_file(v.dir + "/" + v.c.name + ".out");
  EXPECT_EQ(r.exit_code, v.c.exit_code) << r.err;
  EXPECT_TRUE(r.out == expected) << test_support::first_difference(expected, r.out)
                                 << "\nstderr: " << r.err;
  std::string wire = read_file(v.dir + "/" + v.c.name + ".wire");
  if (!wire.empty()) {
    EXPECT_EQ(test_support::wire_summary(test_support::parse_record(read_file(record))), wire);
  }
  unlink(record.c_str());
}

INSTANTIATE_TEST_SUITE_P(WineLoader, VirtualTime, testing::ValuesIn(cases_of(QUARN_EXPECTED_DIR)),
                         [](const testing::TestParamInfo<VirtualCase>& info) {
                           return info.param.c.name;
                         });
INSTANTIATE_TEST_SUITE_P(WineFaults, VirtualTime,
                         testing::ValuesIn(cases_of(QUARN_FAULTS_EXPECTED_DIR)),
                         [](const testing::TestParamInfo<VirtualCase>& info) {
                           return info.param.c.name;
                         });

// The files a run writes at paths named outside it: the trace is the Linux build's byte for
// byte, and so is the pass log but for the date and the run's name.
TEST(WineFiles, TraceAndPassLogAsOnLinux) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  std::string dir = test_support::temp_dir("files");
  Environment env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}};
  Environment on_linux = env, on_windows = env;
  on_linux.insert(on_linux.end(),
                  {{"QUARN_LOG", dir + "/linux.json"}, {"QUARN_COM1_TRACE", dir + "/linux.vcd"}});
  on_windows.insert(on_windows.end(), {{"QUARN_LOG", windows_path(dir + "/windows.json")},
                                       {"QUARN_COM1_TRACE", windows_path(dir + "/windows.vcd")}});
  Child linux_loader({test_support::loader_path(1)}, on_linux, "   n", true);
  EXPECT_EQ(linux_loader.finish(), 0);
  EXPECT_EQ(run_wine(loader_exe(1), {}, on_windows, "   n").exit_code, 0);
  // Each begins with the date it was made.
  auto undated = [](const std::string& vcd) {
    return vcd.rfind("$date ", 0) == 0 ? vcd.substr(vcd.find('\n') + 1) : "no $date: " + vcd;
  };
  std::string trace = undated(read_file(dir + "/linux.vcd"));
  EXPECT_NE(trace.find("$enddefinitions"), std::string::npos) << trace;
  EXPECT_TRUE(undated(read_file(dir + "/windows.vcd")) == trace) << "the traces differ";
  // {"time":"...","run":"...", then the same fields.
  auto fields = [](const std::string& line) {
    std::size_t pass = line.find("\"pass\":");
    return pass == std::string::npos ? line : line.substr(pass);
  };
  std::string log = read_file(dir + "/linux.json");
  EXPECT_NE(log.find("\"result\":\"accepted\""), std::string::npos) << log;
  EXPECT_EQ(fields(read_file(dir + "/windows.json")), fields(log));
  for (const char* f : {"linux.json", "linux.vcd", "windows.json", "windows.vcd"})
    unlink((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}

// An EEPROM file that quarn003.exe loaded and wrote back (replaced whole) is what quarn-read
// reads, on Windows as on Linux, with the same words.
TEST(WineFiles, AnEepromFileCarriesALoadToQuarnRead) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  std::string eeprom = test_support::temp_path("eeprom");
  unlink(eeprom.c_str());
  Environment env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}};
  Environment on_windows = env;
  on_windows.emplace_back("QUARN_COM1_EEPROM", windows_path(eeprom));
  env.emplace_back("QUARN_COM1_EEPROM", eeprom);
  EXPECT_EQ(run_wine(loader_exe(3), {}, on_windows, "   n").exit_code, 0);
  EXPECT_EQ(read_file(eeprom).size(), 128u);
  Child linux_reader({test_support::reader_path(), "--expect", "3"}, env, "", true);
  EXPECT_EQ(linux_reader.finish(), 0) << linux_reader.out();
  WineRun windows_reader =
      run_wine(kBuild + "/readback/quarn-read.exe", {"--expect", "3"}, on_windows, "");
  EXPECT_EQ(windows_reader.exit_code, 0) << windows_reader.out;
  EXPECT_EQ(windows_reader.out, linux_reader.out());
  EXPECT_NE(windows_reader.out.find("Variant 3, as expected."), std::string::npos)
      << windows_reader.out;
  unlink(eeprom.c_str());
}

// The built-in sensor's EEPROM that cannot be written back at the end: a run that succeeded
// ends 1, one that failed keeps its code (1, or 2 for ESC), on Windows as on Linux.
TEST(WineFiles, AnEepromThatCannotBeWrittenBackChangesOnlyASuccess) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  struct Case {
    const char* what;
    const char* scenario;
    const char* keys;
    int code;
  } cases[] = {
      {"accepted", "default", "   n", 1},
      {"rejected", "reject", "   n", 1},
      {"ESC at the warning", "default", "\x1bn", 2},
  };
  for (const Case& c : cases) {
    for (bool windows : {false, true}) {
      const std::string dir = test_support::temp_dir("eeprom_back");
      const std::string folder = dir + "/sensor";
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      const std::string eeprom = folder + "/eeprom";
      Environment env = {{"QUARN_CLOCK", "virtual"},
                         {"QUARN_COM1", std::string("sensor:") + c.scenario},
                         {"QUARN_COM1_EEPROM", windows ? windows_path(eeprom) : eeprom}};
      std::vector<std::string> argv = {test_support::loader_path(1)};
      if (windows)
        argv = {WINE_PATH, loader_exe(1)};
      Child loader(argv, windows ? wine_env(env) : env);
      ASSERT_TRUE(loader.wait_for("WARNING")) << loader.err();
      ASSERT_EQ(rmdir(folder.c_str()), 0);  // where it would be written back is gone
      loader.keys(c.keys);
      loader.close_input();
      EXPECT_EQ(loader.finish(), c.code) << c.what << (windows ? " on Windows" : " on Linux");
      EXPECT_NE(loader.err().find("QUARN_COM1_EEPROM: cannot write '"), std::string::npos)
          << loader.err();
      test_support::remove_tree(dir);
    }
  }
}

// A load on real time over TCP, in the nullmodem framing and as an RFC 2217 port: the breaks
// travel in the stream, so the sensor sees all fifteen pulses, and each burst forces it into
// its binary protocol. How wide each pulse is, is Wine's timing on a shared host: under load
// one may come too short to count, and a burst needs only three of its five, so that is not
// asked of every pulse.
class RealTime : public testing::TestWithParam<const char*> {};

TEST_P(RealTime, LoadsAgainstTheLinuxSensorProgram) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  std::string kind = GetParam();
  SensorProgram sensor =
      kind == "tcp" ? SensorProgram::tcp("default") : SensorProgram::rfc2217("default");
  WineRun r = run_wine(loader_exe(1), {}, {{"QUARN_COM1", sensor.line()}}, "   N");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string why;
  EXPECT_TRUE(test_support::same_within_dots(
      read_file(std::string(QUARN_EXPECTED_DIR) + "/accepted.out"), r.out, &why))
      << why;
  EXPECT_EQ(r.err, "");
  std::string record = sensor.record();
  EXPECT_EQ(count_lines(record, "break start="), 15) << record;
  EXPECT_EQ(count_lines(record, "burst "), 3) << record;
  EXPECT_EQ(record.find("forced=0"), std::string::npos) << record;
  EXPECT_EQ(count_lines(record, "image erased=0"), 1) << record;
}

INSTANTIATE_TEST_SUITE_P(Wine, RealTime, testing::Values("tcp", "rfc2217"));

// The far end hangs up between two passes, while the loader waits at "Power off and
// disconnect", and listens again: the line comes back by itself, and the next pass, with or
// without -b (whose one version request must wait for the line), loads. Behind a strict
// server the reconnect sends nothing of the RFC 2217 option (the line's format and state, the
// breaks kept meanwhile) before the server's DO has reached it.
struct HangUp {
  const char* name;
  const char* kind;  // tcp, rfc2217 or socket (a raw port in front of the sensor)
  bool skip_break;
  bool strict = false;
};

void PrintTo(const HangUp& h, std::ostream* os) {
  *os << h.name;
}

class HangUpBetweenPasses : public testing::TestWithParam<HangUp> {};

TEST_P(HangUpBetweenPasses, TheNextPassLoads) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  const HangUp& h = GetParam();
  // A sensor that skips the breaks is already in its binary protocol.
  std::string scenario = h.skip_break ? "binary" : "default";
  std::string kind = h.kind;
  auto start = kind == "rfc2217" ? SensorProgram::rfc2217 : SensorProgram::tcp;
  int port = kind == "socket" ? 0 : test_support::port_to_come_back_to();
  auto sensor = std::make_unique<SensorProgram>(start(scenario, port, {}));
  std::unique_ptr<test_support::StrictRfc2217Proxy> strict;
  std::unique_ptr<test_support::RawPort> raw;
  std::string line = sensor->line();
  if (kind == "socket") {
    raw = std::make_unique<test_support::RawPort>(sensor->port());
    ASSERT_TRUE(raw->ready());
    line = raw->line();
  }
  if (h.strict) {
    strict = std::make_unique<test_support::StrictRfc2217Proxy>(port);
    line = "rfc2217://127.0.0.1:" + std::to_string(strict->port());
  }
  std::vector<std::string> argv = {WINE_PATH, loader_exe(1)};
  if (h.skip_break)
    argv.push_back("-b");
  Child loader(argv, wine_env({{"QUARN_COM1", line}}));
  loader.keys("   y");
  ASSERT_TRUE(loader.wait_for("Power off and disconnect")) << loader.out() << loader.err();
  ASSERT_NE(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();

  if (raw) {
    // As on Linux: the hang-up waits for the reset command to reach the sensor's side.
    ASSERT_TRUE(raw->passed_on("\x10\x1e\x4b\x10\x03", 10000)) << loader.out();
    raw->hang_up();
  } else {
    sensor->child().signal(SIGKILL);
    sensor->child().finish();
  }
  std::string gone = "\nQUARN_COM1: " + line +
                     " went away (unplugged, or the far end hung up); trying again once a second\n";
  for (int i = 0; i < 2000 && lf(loader.err()).find(gone) == std::string::npos; ++i)
    loader.ended_within(5);
  ASSERT_EQ(lf(loader.err()), gone);
  if (!raw) {
    sensor = std::make_unique<SensorProgram>(start(scenario, port, {}));
    ASSERT_EQ(sensor->port(), port);
  }
  // The keys at once: the next pass starts while the line may still be away.
  loader.keys("    n");
  loader.close_input();
  EXPECT_EQ(loader.finish(), 0) << loader.out() << loader.err();
  std::size_t first = loader.out().find("Configuration Accepted!");
  EXPECT_NE(loader.out().find("Configuration Accepted!", first + 1), std::string::npos)
      << loader.out();
  EXPECT_NE(lf(loader.err()).find("\nQUARN_COM1: " + line + " is back\n"), std::string::npos)
      << loader.err();
  raw.reset();
  std::string record = sensor->record();
  EXPECT_NE(record.find(" image "), std::string::npos) << record;
  if (strict) {
    EXPECT_GE(strict->carried(), 2);
    EXPECT_EQ(strict->faults(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Wine, HangUpBetweenPasses,
                         testing::Values(HangUp{"tcp", "tcp", false}, HangUp{"tcp_b", "tcp", true},
                                         HangUp{"rfc2217", "rfc2217", false},
                                         HangUp{"rfc2217_b", "rfc2217", true},
                                         HangUp{"rfc2217_strict", "rfc2217", false, true},
                                         HangUp{"rfc2217_b_strict", "rfc2217", true, true},
                                         HangUp{"socket_b", "socket", true}),
                         [](const testing::TestParamInfo<HangUp>& i) { return i.param.name; });

// COM5 is mapped in the prefix to PORTS/com5 (wine_prefix.sh): here one end of a socat pty
// pair, quarn-sensor on the other. A pty carries no break: the load skips it (-b).
TEST(WineComPort, LoadsThroughAPtyPairWithoutBreaks) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  const std::string near = std::string(QUARN_WINE_PORTS) + "/com5";
  const std::string far = std::string(QUARN_WINE_PORTS) + "/com5-far";
  unlink(near.c_str());
  unlink(far.c_str());
  Child socat({SOCAT_PATH, "pty,link=" + near + ",raw,echo=0", "pty,link=" + far + ",raw,echo=0"});
  for (int i = 0; i < 100 && (access(near.c_str(), F_OK) != 0 || access(far.c_str(), F_OK) != 0);
       ++i)
    usleep(20000);
  // Wine takes the port for serial only when its dosdevices link names the pty itself.
  char pty[256] = "";
  ASSERT_GT(readlink(near.c_str(), pty, sizeof pty - 1), 0);
  const std::string link = std::string(QUARN_WINEPREFIX) + "/dosdevices/com5";
  unlink((link + ".new").c_str());
  ASSERT_EQ(symlink(pty, (link + ".new").c_str()), 0);
  ASSERT_EQ(rename((link + ".new").c_str(), link.c_str()), 0);
  std::string record = test_support::temp_path("record");
  Child sensor({test_support::sensor_path(), "--device", far, "--scenario", "binary", "--record",
                record, "--exit-after", "60"});
  WineRun r = run_wine(loader_exe(1), {"-b", "~j", "~d"}, {{"QUARN_COM1", "COM5"}}, "   n");
  sensor.signal(SIGTERM);
  sensor.finish();
  socat.signal(SIGTERM);
  socat.finish();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Under ~d the machine says how it keeps time; the rest is the transcript of virtual time.
  std::string out = r.out;
  const std::string lead = "\nDM: Machine time: ";
  std::size_t at = out.find(lead);
  ASSERT_NE(at, std::string::npos) << out;
  out.erase(at, out.find('\n', at + 1) + 1 - at);
  std::string why;
  EXPECT_TRUE(test_support::same_within_dots(
      read_file(std::string(QUARN_EXPECTED_DIR) + "/skip_break_jam.out"), out, &why))
      << why;
  // Wine's pty drops the parity; it then reads back as none, or as a value that is no parity.
  const std::string said = "\nQUARN_COM1: COM5 runs 9600 8";
  const std::string rest =
      "1, not the 9600 8O1 the program set (an adapter without parity); the run goes on\n";
  EXPECT_TRUE(r.err == said + "N" + rest || r.err == said + "?" + rest)
      << r.err << "a pty has no parity: read back and said once";
  EXPECT_EQ(count_lines(read_file(record), "image erased=0"), 1) << read_file(record);
  unlink(record.c_str());
}

// A port that is not there ends the run before the first prompt, with one line that names it.
TEST(WineComPort, AMissingPortIsOneLineAndExitCodeOne) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  for (const char* port : {"COM9", "\\\\.\\COM10"}) {
    SCOPED_TRACE(port);
    WineRun r = run_wine(loader_exe(1), {}, {{"QUARN_COM1", port}}, "   n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("QUARN_COM1: " + std::string(port) + " does not exist", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

std::string run_tmux(const std::string& socket, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TMUX_PATH, "-L", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  Child tmux(argv, {{"TERM", "xterm"}});
  tmux.close_input();
  tmux.finish();
  return tmux.out();
}

// A loader in a tmux pane, its console Wine's on the pane's terminal, its output in a file;
// `setup` is the machine's environment, on virtual time against the sensor model unless said.
class Console {
 public:
  explicit Console(const std::string& setup = "QUARN_CLOCK=virtual QUARN_COM1=sensor") {
    static std::atomic<int> serial{0};
    socket_ = "quarn-wine-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    out_ = test_support::temp_path("out");
    rc_ = test_support::temp_path("rc");
    std::string script = "WINEPREFIX='" + std::string(QUARN_WINEPREFIX) + "' WINEDEBUG=-all " +
                         setup + " " + WINE_PATH + " " + loader_exe(1) + " > " + out_ +
                         "; echo $? > " + rc_ + "; sleep 60";
    run_tmux(socket_, {"new-session", "-d", "-x", "120", "-y", "40", "bash", "-c", script});
  }
  ~Console() {
    run_tmux(socket_, {"kill-server"});
    unlink(out_.c_str());
    unlink(rc_.c_str());
  }
  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys"};
    args.insert(args.end(), keys.begin(), keys.end());
    run_tmux(socket_, args);
  }
  // Waits until the output holds `text` `times` times.
  bool wait_for(const std::string& text, int times = 1) {
    for (int i = 0; i < test_support::kGuardMs / 50; ++i) {
      std::string out = output();
      int found = 0;
      for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++found;
      if (found >= times)
        return true;
      usleep(50000);
    }
    return false;
  }
  int exit_code() {
    for (int i = 0; i < test_support::kGuardMs / 50; ++i) {
      std::string rc = read_file(rc_);
      if (!rc.empty())
        return std::atoi(rc.c_str());
      usleep(50000);
    }
    return -1;
  }
  std::string output() const { return lf(read_file(out_)); }

 private:
  std::string socket_, out_, rc_;
};

const char kPrompt[] = "Press ESC to exit, or any key when you are ready to continue.";

// The keys of the case esc_connect typed on the console: any key, ESC (by its virtual key;
// echoed as ^[ on a console), N.
TEST(WineConsole, KeysAndEscapeAsTyped) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  Console console;
  ASSERT_TRUE(console.wait_for(kPrompt));
  console.keys({"-l", " "});
  ASSERT_TRUE(console.wait_for(kPrompt, 2));
  console.keys({"Escape"});
  ASSERT_TRUE(console.wait_for("[Y=yes,N=no]"));
  console.keys({"-l", "n"});
  EXPECT_EQ(console.exit_code(), 2);
  std::string expected = read_file(std::string(QUARN_EXPECTED_DIR) + "/esc_connect.out");
  expected.replace(expected.find('\x1b'), 1, "^[");
  EXPECT_TRUE(console.output() == expected)
      << test_support::first_difference(expected, console.output());
}

// Ctrl-C at a prompt reaches the console control handler: the program ends in order, with exit
// code 2 (without a handler Wine would end it with 0).
TEST(WineConsole, ControlCEndsWithExitCodeTwo) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  Console console;
  ASSERT_TRUE(console.wait_for(kPrompt));
  console.keys({"C-c"});
  EXPECT_EQ(console.exit_code(), 2) << console.output();
}

// Ctrl-C in the middle of a real-time load over TCP: the program's own stop handler runs, the
// line is given back (the sensor sees it closed and ends), and the exit code is 2.
TEST(WineConsole, ControlCDuringARealTimeLoad) {
  SKIP_WITHOUT_WINDOWS_BUILD();
  SensorProgram sensor = SensorProgram::tcp("default");
  Console console("QUARN_COM1=" + sensor.line());
  ASSERT_TRUE(console.wait_for(kPrompt));
  for (int prompt = 1; prompt <= 3; ++prompt) {
    console.keys({"-l", " "});
    if (prompt < 3) {
      ASSERT_TRUE(console.wait_for(kPrompt, prompt + 1));
    }
  }
  ASSERT_TRUE(console.wait_for("Please wait...")) << console.output();
  console.keys({"C-c"});
  EXPECT_EQ(console.exit_code(), 2) << console.output();
  EXPECT_NE(sensor.record().find(" break "), std::string::npos) << "the load had begun";
}

}  // namespace
