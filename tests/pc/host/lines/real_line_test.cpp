// The loader builds on real time over real lines: TCP in nullmodem framing and a pty, each
// against quarn-sensor; the faults of a port at the start and during a run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "loopback_listener.h"
#include "lost_line.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"
#include "tests/support/transcripts.h"

namespace {

using test_support::Child;
using test_support::loader_path;
using test_support::read_file;
using test_support::same_within_dots;
using test_support::SensorProgram;

std::string expected(const std::string& name) {
  return read_file(std::string(QUARN_EXPECTED_DIR) + "/" + name + ".out");
}

int count_lines(const std::string& text, const std::string& start) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t sp = line.find(' ');
    if (sp != std::string::npos && line.compare(sp + 1, start.size(), start) == 0)
      ++n;
  }
  return n;
}

// A whole run: keys at once, input closed after them.
int run(Child& loader, const std::string& keys) {
  loader.keys(keys);
  loader.close_input();
  return loader.finish();
}

struct Load {
  const char* name;  // the expected transcript
  const char* scenario;
  const char* keys;
  int exit_code;
  bool stored;  // the sensor stored an image
};

void PrintTo(const Load& l, std::ostream* os) {
  *os << l.name;
}

// One test per load, so that the loads, each several seconds of real time, run side by side.
class RealLoad : public ::testing::TestWithParam<Load> {};

TEST_P(RealLoad, OverTcpMatchesTheVirtualTimeTranscript) {
  const Load& l = GetParam();
  SensorProgram sensor = SensorProgram::tcp(l.scenario);
  Child loader({loader_path(1)}, {{"QUARN_COM1", sensor.line()}});
  EXPECT_EQ(run(loader, l.keys), l.exit_code);
  std::string why;
  EXPECT_TRUE(same_within_dots(expected(l.name), loader.out(), &why)) << why;
  EXPECT_EQ(loader.err(), "");
  std::string record = sensor.record();
  // Fifteen pulses of a tick each, every one long enough to count.
  EXPECT_EQ(count_lines(record, "break "), 15);
  EXPECT_EQ(count_lines(record, "break start="), 15);
  EXPECT_EQ(record.find("counted=0") == std::string::npos, true) << record;
  EXPECT_EQ(count_lines(record, "image erased=0"), l.stored ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(RealLine, RealLoad,
                         ::testing::Values(Load{"accepted", "default", "   N", 0, true},
                                           Load{"rejected", "reject", "   n", 1, false},
                                           Load{"no_answer", "no-answer", "   n", 1, false}),
                         [](const ::testing::TestParamInfo<Load>& info) {
                           return std::string(info.param.name);
                         });

TEST(RealLine, LoadsOverAPtyWithoutBreaks) {
  SensorProgram sensor = SensorProgram::pty("binary");
  ASSERT_EQ(sensor.line().compare(0, 5, "/dev/"), 0) << sensor.line();
  Child loader({loader_path(1), "-b", "~j", "~d"}, {{"QUARN_COM1", sensor.line()}});
  EXPECT_EQ(run(loader, "   n"), 0);
  // Under ~d the machine says how it keeps time, after the options' debug lines; the rest is
  // the transcript of virtual time.
  std::string out = loader.out();
  const std::string lead = "\nDM: Machine time: real time, the processor and device threads at ";
  std::size_t at = out.find(lead);
  ASSERT_NE(at, std::string::npos) << out;
  out.erase(at, out.find('\n', at + 1) + 1 - at);
  std::string why;
  EXPECT_TRUE(same_within_dots(expected("skip_break_jam"), out, &why)) << why;
  EXPECT_EQ(loader.err(), "\nQUARN_COM1: " + sensor.line() +
                              " runs 9600 8N1, not the 9600 8O1 the program set (a pty, or an "
                              "adapter without parity); the run goes on\n")
      << "a pty has no parity: said once";
  std::string record = sensor.record();
  EXPECT_EQ(count_lines(record, "image erased=0"), 1) << record;
  EXPECT_EQ(count_lines(record, "format baud=9600 bits=8 parity=O"), 0)
      << "the sensor program sets its own format";
}

// A port the setup names but the run never touches is never opened.
TEST(RealLine, APortTheRunDoesNotUseIsNeverOpened) {
  SensorProgram sensor = SensorProgram::tcp("default");
  Child on_com2({loader_path(1), "-c2"},
                {{"QUARN_COM1", "/nonexistent/ttyUSB7"}, {"QUARN_COM2", sensor.line()}});
  EXPECT_EQ(run(on_com2, "   n"), 0);
  EXPECT_EQ(on_com2.err(), "");
  EXPECT_NE(on_com2.out().find("Configuration Accepted!"), std::string::npos) << on_com2.out();
}

TEST(RealLine, ASimulatedRunNeverOpensThePort) {
  Child simulated({loader_path(1), "~s"}, {{"QUARN_COM1", "/nonexistent/ttyUSB7"}});
  EXPECT_EQ(run(simulated, "   n"), 1);
  EXPECT_EQ(simulated.err(), "");
  EXPECT_NE(simulated.out().find("GPS Not Responding"), std::string::npos) << simulated.out();
}

// A pty slave the test holds the master of; the loader opens it as a serial device.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~Pty() { close(master); }
};

void expect_refused(Child& loader, const std::string& message, const char* what) {
  EXPECT_EQ(run(loader, "   n"), 1) << what;
  EXPECT_EQ(loader.err(), message + "\n") << what;
  EXPECT_NE(loader.out().find("(SysGen:"), std::string::npos) << what;
  EXPECT_EQ(loader.out().find("WARNING"), std::string::npos) << what << ": a prompt came";
}

// The ports this machine shows differ between machines; the list itself is tested on a
// tree of the test's own (serial_ports_test.cpp).
void expect_missing(Child& loader, const std::string& variable, const std::string& path) {
  EXPECT_EQ(run(loader, "   n"), 1);
  const std::string& err = loader.err();
  std::string head = variable + ": " + path + " does not exist";
  ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
  std::string rest = err.substr(head.size());
  bool listed = rest.compare(0, 27, "; the serial ports here are") == 0 &&
                rest.find("; set " + variable + " to the sensor's (for example " + variable +
                          "=/dev/") != std::string::npos;
  bool none = rest ==
              ", and this machine shows no serial port: plug in the sensor's serial "
              "adapter, then set " +
                  variable + " to its device (for example " + variable + "=/dev/ttyUSB0)\n";
  EXPECT_TRUE(listed || none) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(loader.out().find("WARNING"), std::string::npos) << "a prompt came";
}

TEST(RealLine, FaultsOfThePortAreOneLineBeforeAnyPrompt) {
  // Named for this process: the loader locks a port before it opens it, and the same test of
  // another build may be running at once.
  const std::string pid = std::to_string(getpid());
  Child missing({loader_path(1)}, {{"QUARN_COM1", "/nonexistent/ttyUSB7-" + pid}});
  expect_missing(missing, "QUARN_COM1", "/nonexistent/ttyUSB7-" + pid);

  Child not_a_tty({loader_path(1)}, {{"QUARN_COM1", "/dev/null"}});
  expect_refused(not_a_tty,
                 "QUARN_COM1: /dev/null is not a serial device; set QUARN_COM1 to one (for "
                 "example QUARN_COM1=/dev/ttyUSB0)",
                 "not a tty");

  std::string where = "127.0.0.1:" + std::to_string(test_support::unused_port());
  Child refused({loader_path(1)}, {{"QUARN_COM1", "tcp:" + where}});
  expect_refused(refused,
                 "QUARN_COM1: cannot connect to " + where +
                     ": Connection refused; start the far end first (for example: "
                     "quarn-sensor --listen " +
                     where + "), or correct QUARN_COM1",
                 "refused");

  Child on_com2({loader_path(1), "-c2"}, {{"QUARN_COM2", "/nonexistent/ttyS9-" + pid}});
  expect_missing(on_com2, "QUARN_COM2", "/nonexistent/ttyS9-" + pid);
}

// The group is named only when it may read and write the device; a pty open to no group is its
// owner's (a udev rule, which only a driver's device matches, is not offered for it; see
// serial_ports_test.cpp). Run as a user who is neither the owner nor in the group.
TEST(RealLine, PermissionDeniedNamesTheGroupOnlyWhenItMayUseTheDevice) {
  const struct {
    mode_t mode;
    bool group_may;
  } cases[] = {{0060, true}, {0020, false}, {0040, false}, {0000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Pty pty;
    std::vector<std::string> argv;
    if (geteuid() == 0) {
      // Root passes every permission; the loader runs as nobody, who owns the device and may
      // not use it (no owner bits).
      ASSERT_EQ(chown(pty.slave.c_str(), 65534, static_cast<gid_t>(-1)), 0);
      argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_EQ(chmod(pty.slave.c_str(), c.mode), 0);
    struct stat st;
    ASSERT_EQ(stat(pty.slave.c_str(), &st), 0);
    struct group* g = getgrgid(st.st_gid);
    ASSERT_NE(g, nullptr);
    std::string group = g->gr_name;
    struct passwd* user = getpwuid(st.st_uid);
    ASSERT_NE(user, nullptr);
    std::string owner = user->pw_name;
    argv.push_back(loader_path(1));
    Child loader(argv, {{"QUARN_COM1", pty.slave}});
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
    expect_refused(
        loader,
        c.group_may
            ? "QUARN_COM1: permission denied on " + pty.slave + ": it belongs to group " + group +
                  "; join it with: sudo usermod -aG " + group + " $USER, then log in again"
            : "QUARN_COM1: permission denied on " + pty.slave + ": it is open to no group (mode " +
                  mode + ") and is no serial device of this machine but a pty of user " + owner +
                  ": run this program as that user, or have the program that made the pty "
                  "open it to your group",
        "EACCES");
  }
}

TEST(RealLine, APortInUseIsRefusedAndNamesItsHolder) {
  Pty pty;
  Child first({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
  ASSERT_TRUE(first.wait_for("WARNING")) << first.out() << first.err();
  Child second({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
  expect_refused(second,
                 "QUARN_COM1: " + pty.slave + " is in use by quarn001 (" +
                     std::to_string(first.pid()) +
                     "), which holds its lock file in /run/lock; end that program first",
                 "busy");
  first.keys("\x1bn");
  first.close_input();
  EXPECT_EQ(first.finish(), 2);
}

std::string lock_text(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// Where the uucp lock file of the device is, as ser2net, minicom and cu name it: by the last
// part of its name.
std::string lock_path(const std::string& device) {
  return "/run/lock/LCK.." + device.substr(device.rfind('/') + 1);
}

// Two loaders started at the same instant on one device: one keeps the port, the other is
// refused, and the one that keeps the port always has its lock file. Trials, each a race of
// two processes: a lock that could be seen before its process id is in it, or removed by the
// one that lost, shows in a few of them.
TEST(RealLine, OfTwoLoadersAtOnceTheOneThatKeepsThePortHasItsLockFile) {
  if (access("/run/lock", W_OK) != 0)
    GTEST_SKIP() << "/run/lock cannot be written here";
  constexpr int kTrials = 40;
  int without_lock = 0, kept = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    Pty pty;
    Child a({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
    Child b({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
    bool a_kept = a.wait_for("WARNING");
    bool b_kept = b.wait_for("WARNING");
    ASSERT_NE(a_kept, b_kept) << "one keeps the port: " << a.err() << b.err();
    Child& keeper = a_kept ? a : b;
    Child& refused = a_kept ? b : a;
    EXPECT_EQ(refused.finish(), 1);
    EXPECT_NE(refused.err().find(" is in use by "), std::string::npos) << refused.err();
    if (read_file(lock_path(pty.slave)) != lock_text(keeper.pid()))
      ++without_lock;
    keeper.keys("\x1bn");
    keeper.close_input();
    EXPECT_EQ(keeper.finish(), 2);
    kept += 1;
    unlink(lock_path(pty.slave).c_str());
  }
  EXPECT_EQ(without_lock, 0) << "of " << kept << " trials, the port kept without its lock file";
}

// A program that holds the device without any lock (cat here; ser2net on a pty alike) is found
// by what it has open, as fuser finds it, and named.
TEST(RealLine, AHolderWithoutALockIsFoundAndNamed) {
  Pty pty;
  Child cat({"/bin/cat", pty.slave});
  bool open_there = false;
  for (int i = 0; i < 2000 && !open_there; ++i) {
    for (int fd = 0; fd < 16 && !open_there; ++fd) {
      std::string link = "/proc/" + std::to_string(cat.pid()) + "/fd/" + std::to_string(fd);
      char target[256] = {};
      open_there = readlink(link.c_str(), target, sizeof target - 1) > 0 && pty.slave == target;
    }
    if (!open_there)
      usleep(1000);
  }
  ASSERT_TRUE(open_there) << "cat did not open " << pty.slave;
  Child loader({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
  expect_refused(loader,
                 "QUARN_COM1: " + pty.slave + " is in use by cat (" + std::to_string(cat.pid()) +
                     "), which has it open; end that program first",
                 "held by cat");
  EXPECT_NE(access(lock_path(pty.slave).c_str(), F_OK), 0) << "the lock file given back";
  cat.signal(SIGKILL);
  cat.finish();
}

// The uucp lock files of ser2net, minicom and cu: one of a live process refuses the port and
// names it; one whose process is gone is stale and removed. The loader keeps its own lock
// file while it holds the port, in the same form, and removes it at the end.
TEST(RealLine, UucpLockFilesAreHonouredAndKept) {
  Pty pty;
  std::string lock = lock_path(pty.slave);
  if (access("/run/lock", W_OK) != 0)
    GTEST_SKIP() << "/run/lock cannot be written here";
  // A holder by the name ser2net: a copy of sleep.
  std::string bin = test_support::temp_dir("ser2net");
  std::string holder_path = bin + "/ser2net";
  ASSERT_TRUE(test_support::write_file(holder_path, read_file("/bin/sleep")));
  ASSERT_EQ(chmod(holder_path.c_str(), 0755), 0);
  Child holder({holder_path, "60"});
  ASSERT_TRUE(test_support::write_file(lock, lock_text(holder.pid())));
  for (int i = 0;
       i < 1000 && read_file("/proc/" + std::to_string(holder.pid()) + "/comm") != "ser2net\n"; ++i)
    usleep(1000);  // until the holder runs under its name

  Child refused({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
  expect_refused(refused,
                 "QUARN_COM1: " + pty.slave + " is in use by ser2net (" +
                     std::to_string(holder.pid()) +
                     "), which holds its lock file in /run/lock; end that program first",
                 "held by ser2net");
  EXPECT_EQ(read_file(lock), lock_text(holder.pid())) << "another's lock stays";

  holder.signal(SIGKILL);
  holder.finish();
  Child loader({loader_path(1)}, {{"QUARN_COM1", pty.slave}});
  ASSERT_TRUE(loader.wait_for("WARNING")) << loader.err();
  EXPECT_EQ(read_file(lock), lock_text(loader.pid())) << "the stale lock replaced by its own";
  EXPECT_EQ(run(loader, "\x1bn"), 2);
  EXPECT_NE(access(lock.c_str(), F_OK), 0) << "its own lock removed at the end";
  unlink(lock.c_str());
  test_support::remove_tree(bin);
}

// The line goes away during the break sequence: one line says so, the pass fails by its own
// timeout without spinning, and the next pass finds the line again.
TEST(RealLine, ALineLostMidRunIsReportedAndTriedAgainOnTheNextPass) {
  lose_and_find_again(SensorProgram::tcp, [](Child& loader, SensorProgram&) {
    // Two passes of about 20 s on a line that was down for one of them: a loop that spun on
    // the dead descriptor would have burnt seconds.
    EXPECT_LT(loader.cpu_seconds(), 3.0);
  });
}

TEST(RealLine, APtyThatVanishesMidRunIsReportedOnce) {
  SensorProgram sensor = SensorProgram::pty("binary");
  // Through a link of its own, so that a later reopen cannot find another test's pty that
  // got the same number.
  std::string link = test_support::temp_path("pty");
  unlink(link.c_str());
  ASSERT_EQ(symlink(sensor.line().c_str(), link.c_str()), 0);
  Child loader({loader_path(1)}, {{"QUARN_COM1", link}});
  loader.keys("   ");
  ASSERT_TRUE(loader.wait_for("Please wait."));
  unlink(link.c_str());
  sensor.child().signal(SIGKILL);
  EXPECT_EQ(run(loader, "n"), 1);
  EXPECT_NE(loader.out().find("GPS Not Responding"), std::string::npos) << loader.out();
  // Reopening the vanished path fails once a second, silently. Whether the pty's own format
  // was said first depends on whether a character left before the stop.
  std::string gone = "\nQUARN_COM1: " + link +
                     " went away (unplugged, or the far end hung up); trying again once a second\n";
  std::string format = "\nQUARN_COM1: " + link +
                       " runs 9600 8N1, not the 9600 8O1 the program set (a pty, or an adapter "
                       "without parity); the run goes on\n";
  EXPECT_TRUE(loader.err() == gone || loader.err() == format + gone) << loader.err();
  EXPECT_LT(loader.cpu_seconds(), 3.0);
}

// Ctrl-C while a break pulse holds the line: the program ends with the line out of break.
TEST(RealLine, AStopDuringABreakPulseLeavesTheLineOutOfBreak) {
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(1, &listener, &port));
  Child loader({loader_path(1)}, {{"QUARN_COM1", "tcp:127.0.0.1:" + std::to_string(port)}});
  int far = accept_within(listener);
  ASSERT_GE(far, 0);
  loader.keys("   ");
  // Line-state messages as they come; the stop goes out as soon as a break is on.
  std::vector<int> states;
  bool escape = false, stopped = false;
  struct pollfd p = {far, POLLIN, 0};
  while (poll(&p, 1, test_support::kGuardMs) > 0) {
    unsigned char buf[256];
    ssize_t n = read(far, buf, sizeof buf);
    if (n <= 0)
      break;
    for (ssize_t i = 0; i < n; ++i) {
      if (escape && buf[i] != 0xFF)
        states.push_back(buf[i]);
      escape = !escape && buf[i] == 0xFF;
    }
    if (!stopped && !states.empty() && (states.back() & 0x04)) {
      loader.signal(SIGINT);
      stopped = true;
    }
  }
  EXPECT_EQ(loader.finish(), 2);
  ASSERT_TRUE(stopped);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.back(), 0x00) << "the port given back: DTR, RTS and break off";
  for (int s : states)
    EXPECT_NE(s, 0x04) << "the modem lines went off while the break was still held";
  close(far);
  close(listener);
}

}  // namespace
