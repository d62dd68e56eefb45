// Stopping a loader from outside, on a real terminal (a tmux pane): Ctrl-C, SIGTERM, SIGHUP
// and SIGQUIT at a prompt and in the waits. The shut-down runs, the terminal settings come
// back, and the exit code says who asked. SIGTSTP and SIGCONT: the terminal is given back
// while the loader is stopped, and taken again when it goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <string>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::Child;
using test_support::read_file;
using test_support::SensorProgram;
using test_support::temp_path;

std::string run_tmux(const std::string& socket, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"tmux", "-L", socket};
  argv.insert(argv.end(), args.begin(), args.end());
  argv[0] = TMUX_PATH;
  Child tmux(argv, {{"TERM", "xterm"}});
  tmux.close_input();
  tmux.finish();
  return tmux.out();
}

void sleep_ms(int ms) {
  usleep(static_cast<useconds_t>(ms) * 1000);
}

// A loader in a pane of its own tmux server, its console output in a file; the pane's
// terminal settings are written before and after it runs, and its exit code. With
// `job_control` the pane's shell runs it as a job of its own, as an interactive shell does
// (a stop by TSTP is taken only outside an orphaned process group), and, once it has
// stopped, puts it back in the foreground (fg) when the test says resume().
class Terminal {
 public:
  Terminal(const std::string& com1, const std::vector<std::string>& args,
           bool job_control = false) {
    static std::atomic<int> serial{0};
    socket_ = "quarn-lines-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    out_ = temp_path("out");
    before_ = temp_path("before");
    after_ = temp_path("after");
    rc_ = temp_path("rc");
    cont_ = temp_path("cont");
    std::remove(cont_.c_str());
    std::string loader = "QUARN_COM1=" + com1 + " " + test_support::loader_path(1);
    for (const std::string& a : args)
      loader += " '" + a + "'";
    std::string run = loader + " > " + out_ + "; rc=$?; ";
    if (job_control) {
      run = "set -m; " + run + "while [ $rc -eq 148 ]; do while [ ! -e " + cont_ +
            " ]; do sleep 0.05; done; rm -f " + cont_ + "; fg > /dev/null; rc=$?; done; ";
    }
    std::string script = "ulimit -c 0; stty -g > " + before_ + "; " + run + "echo $rc > " + rc_ +
                         "; stty -g > " + after_ + "; sleep 60";
    run_tmux(socket_, {"new-session", "-d", "-x", "120", "-y", "40", "bash", "-c", script});
  }
  ~Terminal() {
    run_tmux(socket_, {"kill-server"});
    for (const std::string& p : {out_, before_, after_, rc_, cont_})
      std::remove(p.c_str());
  }

  void keys(const std::string& keys) { run_tmux(socket_, {"send-keys", "-l", keys}); }
  void ctrl_c() { run_tmux(socket_, {"send-keys", "C-c"}); }
  // With job control: the shell's fg for the stopped loader.
  void resume() { test_support::write_file(cont_, ""); }
  // The loader: the child of the pane's shell.
  pid_t loader_pid() {
    std::string shell = run_tmux(socket_, {"display-message", "-p", "#{pane_pid}"});
    shell = shell.substr(0, shell.find('\n'));
    std::string children = read_file("/proc/" + shell + "/task/" + shell + "/children");
    return static_cast<pid_t>(std::atoi(children.c_str()));
  }
  // Waits until the output holds `text` `times` times.
  bool wait_for_output(const std::string& text, int times = 1) {
    for (int i = 0; i < test_support::kGuardMs / 50; ++i) {
      std::string out = output();
      int found = 0;
      for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++found;
      if (found >= times)
        return true;
      sleep_ms(50);
    }
    return false;
  }
  // The exit code, once the loader has ended; -1 if it never does.
  int exit_code() {
    for (int i = 0; i < test_support::kGuardMs / 50; ++i) {
      std::string rc = read_file(rc_);
      if (!rc.empty() && !read_file(after_).empty())
        return std::atoi(rc.c_str());
      sleep_ms(50);
    }
    return -1;
  }
  // The pane's terminal settings as they are now (stty -g).
  std::string settings_now() {
    std::string tty = run_tmux(socket_, {"display-message", "-p", "#{pane_tty}"});
    tty = tty.substr(0, tty.find('\n'));
    Child stty({"/bin/stty", "-g", "-F", tty});
    stty.close_input();
    stty.finish();
    return stty.out();
  }
  std::string output() const { return read_file(out_); }
  std::string settings_before() const { return read_file(before_); }
  std::string settings_after() const { return read_file(after_); }

 private:
  std::string socket_, out_, before_, after_, rc_, cont_;
};

struct Stop {
  const char* name;
  const char* scenario;
  const char* keys;   // typed one at each prompt before the stop
  const char* wait;   // the stop comes once the output holds this
  int signal_number;  // 0: Ctrl-C typed on the terminal
  int exit_code;
  bool indeterminate;  // the set packet was out and unanswered
};
void PrintTo(const Stop& s, std::ostream* os) {
  *os << s.name;
}

// A case's name as a test name: what is not a letter or a digit becomes '_'.
std::string case_name(const char* name) {
  std::string id = name;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return id;
}

// Each stop is a test of its own, so that they run side by side: each waits on real time.
class TerminalStop : public ::testing::TestWithParam<Stop> {};

TEST_P(TerminalStop, RunsTheShutDownAndGivesTheTerminalBack) {
  const Stop& s = GetParam();
  SensorProgram sensor = SensorProgram::tcp(s.scenario);
  Terminal t(sensor.line(), {});
  ASSERT_TRUE(t.wait_for_output("continue.")) << s.name << ": " << t.output();
  // On a terminal a key typed before its prompt shows is dropped: one key per prompt.
  for (int i = 0; s.keys[i]; ++i) {
    ASSERT_TRUE(t.wait_for_output("continue.", i + 1)) << s.name << ": " << t.output();
    t.keys(std::string(1, s.keys[i]));
  }
  ASSERT_TRUE(t.wait_for_output(s.wait)) << s.name << ": " << t.output();
  if (s.signal_number == 0) {
    t.ctrl_c();
  } else {
    pid_t pid = t.loader_pid();
    ASSERT_GT(pid, 0) << s.name;
    kill(pid, s.signal_number);
  }
  EXPECT_EQ(t.exit_code(), s.exit_code) << s.name;
  EXPECT_FALSE(t.settings_before().empty()) << s.name;
  EXPECT_EQ(t.settings_after(), t.settings_before()) << s.name;
  std::string out = t.output();
  std::string end = s.indeterminate ? ".\n       GPS state indeterminate\n\n" : "\n";
  ASSERT_GE(out.size(), end.size()) << s.name;
  EXPECT_EQ(out.substr(out.size() - end.size()), end) << s.name << ": " << out;
  EXPECT_EQ(out.find("indeterminate") != std::string::npos, s.indeterminate) << s.name;
  // The port was given back: the modem lines went off before the line closed.
  std::string record = sensor.record();
  EXPECT_NE(record.find("modem dtr=0 rts=0"), std::string::npos) << s.name << "\n" << record;
}

const Stop kStops[] = {
    {"Ctrl-C at the warning prompt", "default", "", "any key when", 0, 2, false},
    {"Ctrl-C in the break sequence", "default", "   ", "Please wait..", 0, 2, false},
    {"Ctrl-C in the answer wait", "no-answer", "   ", "GPS response..", 0, 2, true},
    {"SIGTERM at the connect prompt", "default", " ", "COM 1", SIGTERM, 1, false},
    {"SIGHUP in the answer wait", "no-answer", "   ", "GPS response..", SIGHUP, 1, true},
    // Ctrl-\: the shut-down as for TERM, then the end by QUIT (128 + 3 for the shell).
    {"SIGQUIT at the warning prompt", "default", "", "any key when", SIGQUIT, 131, false},
    {"SIGQUIT in the break sequence", "default", "   ", "Please wait..", SIGQUIT, 131, false},
    {"SIGQUIT in the answer wait", "no-answer", "   ", "GPS response..", SIGQUIT, 131, true},
};
INSTANTIATE_TEST_SUITE_P(Stops, TerminalStop, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<Stop>& info) {
                           return case_name(info.param.name);
                         });

// What a technician types on a real terminal: keys typed during the load do not answer the
// question that follows it, nor the next sensor's prompts; ESC and a key typed right after it
// are ESC, shown as ^[.
TEST(TerminalKeys, TypeAheadIsDroppedAndEscIsEsc) {
  {
    Terminal t("sensor", {});
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(t.wait_for_output("continue.", i)) << t.output();
      t.keys(" ");
    }
    ASSERT_TRUE(t.wait_for_output("Please wait.")) << t.output();
    t.keys("y   ");  // typed during the load
    ASSERT_TRUE(t.wait_for_output("[Y=yes,N=no]")) << t.output();
    t.keys("n");
    EXPECT_EQ(t.exit_code(), 0) << t.output();
    std::string out = t.output();
    EXPECT_EQ(out.substr(out.find("[Y=yes,N=no]")), "[Y=yes,N=no]n\n") << out;
  }
  {
    Terminal t("sensor", {});
    ASSERT_TRUE(t.wait_for_output("continue.")) << t.output();
    t.keys("\x1bx");
    ASSERT_TRUE(t.wait_for_output("[Y=yes,N=no]")) << t.output();
    t.keys("n");
    EXPECT_EQ(t.exit_code(), 2) << t.output();
    std::string out = t.output();
    EXPECT_NE(out.find("continue.^[\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Connect the GPS Sensor"), std::string::npos) << "ESC ended the pass";
  }
}

char process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

struct Suspension {
  const char* name;
  const char* scenario;
  const char* keys;   // typed one at each prompt before the stop
  const char* wait;   // TSTP comes once the output holds this
  const char* then;   // typed once the loader has the terminal again
  int exit_codes[2];  // what the run may end with (after N at the question): the pass
                      // fails or goes on
};
void PrintTo(const Suspension& s, std::ostream* os) {
  *os << s.name;
}

// Ctrl-Z (TSTP) and fg (CONT) at a prompt, in the break sequence and in the answer wait: while
// the loader is stopped the terminal is as it was before it started and no break holds the
// line; afterwards the loader has the terminal again and the pass goes on or fails by its
// own timeouts; at the end the settings are as they were.
class TerminalSuspend : public ::testing::TestWithParam<Suspension> {};

TEST_P(TerminalSuspend, SuspendGivesTheTerminalBackAndContinueTakesItAgain) {
  const Suspension& s = GetParam();
  SCOPED_TRACE(s.name);
  SensorProgram sensor = SensorProgram::tcp(s.scenario);
  Terminal t(sensor.line(), {}, true);
  ASSERT_TRUE(t.wait_for_output("continue.")) << t.output();
  for (int i = 0; s.keys[i]; ++i) {
    ASSERT_TRUE(t.wait_for_output("continue.", i + 1)) << t.output();
    t.keys(std::string(1, s.keys[i]));
  }
  ASSERT_TRUE(t.wait_for_output(s.wait)) << t.output();
  pid_t pid = t.loader_pid();
  ASSERT_GT(pid, 0);
  std::string raw = t.settings_now();
  kill(pid, SIGTSTP);
  auto stopped_at = std::chrono::steady_clock::now();
  for (int i = 0; i < test_support::kGuardMs / 20 && process_state(pid) != 'T'; ++i)
    sleep_ms(20);
  ASSERT_EQ(process_state(pid), 'T');
  EXPECT_EQ(t.settings_now(), t.settings_before()) << "the terminal was kept while stopped";
  sleep_ms(1000);
  t.resume();
  double stopped_for =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
  for (int i = 0; i < test_support::kGuardMs / 20 && t.settings_now() != raw; ++i)
    sleep_ms(20);
  EXPECT_EQ(t.settings_now(), raw) << "the terminal was not taken again";
  if (s.then[0] != '\0')
    t.keys(s.then);
  ASSERT_TRUE(t.wait_for_output("another")) << t.output();
  t.keys("n");
  int code = t.exit_code();
  EXPECT_TRUE(code == s.exit_codes[0] || code == s.exit_codes[1]) << code << "\n" << t.output();
  EXPECT_EQ(t.settings_after(), t.settings_before());
  // No break lasted through the stop: one held then was dropped before the loader stopped.
  for (const auto& b : test_support::parse_record(sensor.record(), "break"))
    EXPECT_LT(std::stod(b.field.at("width")) / 1e9, stopped_for) << "a break held while stopped";
}

const Suspension kSuspensions[] = {
    {"at the warning prompt", "default", "", "any key when", "\x1b", {2, 2}},
    {"in the break sequence", "default", "   ", "Please wait..", "", {0, 1}},
    {"in the answer wait", "no-answer", "   ", "GPS response..", "", {1, 1}},
};
INSTANTIATE_TEST_SUITE_P(Suspensions, TerminalSuspend, ::testing::ValuesIn(kSuspensions),
                         [](const ::testing::TestParamInfo<Suspension>& info) {
                           return case_name(info.param.name);
                         });

}  // namespace
