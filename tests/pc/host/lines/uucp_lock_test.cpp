// The uucp lock of a serial device, in a lock directory of the test's own: the forms other
// programs write, the link the user named, two takers of one stale lock at the same instant
// (played through the lock's seam), a live holder of another user, and a directory that
// cannot be written.
#include "pc/host/lines/linux/uucp_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "pc/host/cpu/cpu.h"
#include "pc/host/lines/linux/tty_line.h"
#include "pc/testing/testing.h"

namespace {

std::string read_all(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[64];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
      text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

void write_all(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string padded(pid_t pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string binary(pid_t pid) {
  int value = pid;
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A directory with a "device" (any file: the lock goes by names), a link to it as
// /dev/serial/by-id has them, and the lock directory.
class UucpLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/quarn-uucp-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    locks_ = root_ + "/lock";
    device_ = root_ + "/ttyUSB0";
    link_ = root_ + "/usb-FTDI_FT232R_A1-if00-port0";
    ASSERT_EQ(mkdir(locks_.c_str(), 0755), 0);
    write_all(device_, "");
    ASSERT_EQ(symlink(device_.c_str(), link_.c_str()), 0);
    live_ = fork();
    if (live_ == 0) {
      pause();
      _exit(0);
    }
    dead_ = fork();
    if (dead_ == 0)
      _exit(0);
    waitpid(dead_, nullptr, 0);
  }
  void TearDown() override {
    kill(live_, SIGKILL);
    waitpid(live_, nullptr, 0);
    std::string rm = "rm -rf " + root_;
    ASSERT_EQ(std::system(rm.c_str()), 0);
  }
  std::string lock_of(const std::string& name) const { return locks_ + "/LCK.." + name; }

  std::string root_, locks_, device_, link_;
  pid_t live_ = -1, dead_ = -1;
};

TEST_F(UucpLockTest, EveryFormOfALiveLockHoldsAndOnlyAStaleOneIsReplaced) {
  const struct {
    const char* name;
    std::string text;
    pid_t holder;  // 0: stale
  } cases[] = {
      {"padded text", padded(live_), live_},
      {"unpadded text", std::to_string(live_) + "\n", live_},
      {"unpadded text of four bytes", "  1\n", 1},
      {"binary", binary(live_), live_},
      {"padded text of a process gone", padded(dead_), 0},
      {"binary of a process gone", binary(dead_), 0},
      {"a leftover with this process's id", padded(getpid()), 0},
      {"no process id", "garbage\n", 0},
      {"never written", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(lock_of("ttyUSB0"), c.text);
    pc::host::UucpLock lock(locks_);
    pid_t holder = 0;
    std::string command;
    EXPECT_EQ(lock.take(device_, &holder, &command), c.holder == 0);
    if (c.holder != 0) {
      EXPECT_EQ(holder, c.holder);
      EXPECT_EQ(read_all(lock_of("ttyUSB0")), c.text) << "a live lock is left alone";
    } else {
      EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(getpid()));
      EXPECT_EQ(lock.missing_file(), "");
      lock.release();
      EXPECT_NE(access(lock_of("ttyUSB0").c_str(), F_OK), 0) << "its own removed";
    }
    unlink(lock_of("ttyUSB0").c_str());
  }
}

// A program that writes its lock in place shows it empty for a moment: not stale.
TEST_F(UucpLockTest, ALockStillBeingWrittenIsWaitedFor) {
  write_all(lock_of("ttyUSB0"), "");
  std::thread writer([&] {
    usleep(50000);
    int fd = open(lock_of("ttyUSB0").c_str(), O_WRONLY);
    std::string text = padded(live_);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  });
  pc::host::UucpLock lock(locks_);
  pid_t holder = 0;
  std::string command;
  EXPECT_FALSE(lock.take(device_, &holder, &command));
  EXPECT_EQ(holder, live_);
  writer.join();
  EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(live_));
}

// The user named a link (/dev/serial/by-id/...): a lock under the link's name holds as one
// under the device's does; the lock is made under the device's.
TEST_F(UucpLockTest, ALockUnderTheLinksNameHolds) {
  for (const std::string& name : {std::string("ttyUSB0"), link_.substr(link_.rfind('/') + 1)}) {
    SCOPED_TRACE(name);
    write_all(lock_of(name), padded(live_));
    pc::host::UucpLock lock(locks_);
    pid_t holder = 0;
    std::string command;
    EXPECT_FALSE(lock.take(link_, &holder, &command));
    EXPECT_EQ(holder, live_);
    EXPECT_EQ(read_all(lock_of(name)), padded(live_));
    unlink(lock_of(name).c_str());
  }
  pc::host::UucpLock lock(locks_);
  pid_t holder = 0;
  std::string command;
  EXPECT_TRUE(lock.take(link_, &holder, &command));
  EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(getpid()));
}

// Two programs judge one stale lock at the same instant; the other one acts between this
// one's judgement and its removal. Whatever it did, the lock left is the one of the program
// that holds the port, and it is whole.
TEST_F(UucpLockTest, OfTwoTakersOfOneStaleLockOnlyOneHoldsItAndItsLockStays) {
  const struct {
    const char* name;
    bool other_takes;  // else it only removes the stale lock
  } cases[] = {{"the other takes it first", true}, {"the other removes it first", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_all(lock_of("ttyUSB0"), padded(dead_));
    pc::host::UucpLock other(locks_), mine(locks_);
    bool acted = false;
    mine.set_before_claim([&] {
      if (acted)
        return;
      acted = true;
      pid_t h = 0;
      std::string command;
      if (c.other_takes)
        EXPECT_TRUE(other.take(device_, &h, &command));
      else
        unlink(lock_of("ttyUSB0").c_str());
    });
    pid_t holder = 0;
    std::string command;
    EXPECT_EQ(mine.take(device_, &holder, &command), !c.other_takes);
    EXPECT_TRUE(acted);
    EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(getpid()));
    pc::host::UucpLock& keeper = c.other_takes ? other : mine;
    pc::host::UucpLock& refused = c.other_takes ? mine : other;
    refused.release();
    EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(getpid())) << "not removed by the other";
    keeper.release();
    EXPECT_NE(access(lock_of("ttyUSB0").c_str(), F_OK), 0);
  }
}

TEST_F(UucpLockTest, ALockAnotherPutInItsPlaceIsNotRemoved) {
  pc::host::UucpLock lock(locks_);
  pid_t holder = 0;
  std::string command;
  ASSERT_TRUE(lock.take(device_, &holder, &command));
  std::string theirs = locks_ + "/theirs";
  write_all(theirs, padded(live_));
  ASSERT_EQ(rename(theirs.c_str(), lock_of("ttyUSB0").c_str()), 0);
  lock.release();
  EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(live_));
}

// kill(pid, 0) gives EPERM for a live process of another user: it is there all the same.
// Played as nobody against a lock of this process (root's); as a user, against pid 1's.
TEST_F(UucpLockTest, ALiveHolderOfAnotherUserHolds) {
  if (geteuid() != 0) {
    write_all(lock_of("ttyUSB0"), padded(1));
    pc::host::UucpLock lock(locks_);
    pid_t holder = 0;
    std::string command;
    EXPECT_FALSE(lock.take(device_, &holder, &command));
    EXPECT_EQ(holder, 1);
    EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(1));
    return;
  }
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(locks_.c_str(), 0777), 0);
  write_all(lock_of("ttyUSB0"), padded(getpid()));
  pid_t parent = getpid();
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    pc::host::UucpLock lock(locks_);
    pid_t holder = 0;
    std::string command;
    bool taken = lock.take(device_, &holder, &command);
    _exit(taken ? 1 : holder == parent ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: taken for dead; 2: another holder; 3: no setuid";
  EXPECT_EQ(read_all(lock_of("ttyUSB0")), padded(getpid()));
}

TEST_F(UucpLockTest, ADirectoryThatCannotBeWrittenTakesNoFileAndRefusesNothing) {
  pc::host::UucpLock lock(root_ + "/no-such-dir");
  pid_t holder = 0;
  std::string command;
  EXPECT_TRUE(lock.take(device_, &holder, &command));
  EXPECT_EQ(lock.missing_file(),
            "cannot write " + root_ + "/no-such-dir: No such file or directory");
}

// The tty line says once that it runs without a lock file, and opens the port all the same.
TEST_F(UucpLockTest, ATtyLineWithoutALockFileSaysSoOnce) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  std::string slave = ptsname(master);
  std::string said = root_ + "/stderr";
  int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int saved = dup(2);
  dup2(err, 2);
  {
    pc::host::TtyLine line("QUARN_COM1", slave, root_ + "/no-such-dir");
    pc::testing::boot({&line, nullptr, pc::testing::kImrMasked, true});
    std::string error;
    bool opened = false;
    pc::testing::inspect(
        [&](pc::machine::Machine&) { opened = line.open_at_first_access(false, &error); });
    EXPECT_TRUE(opened) << error;
    pc::host::install_cpu(nullptr);
  }
  dup2(saved, 2);
  close(saved);
  close(err);
  close(master);
  EXPECT_EQ(read_all(said), "\nQUARN_COM1: " + slave + " runs without a lock file (cannot write " +
                                root_ +
                                "/no-such-dir: No such file or directory); flock and TIOCEXCL "
                                "still keep other programs off it\n");
}

}  // namespace
