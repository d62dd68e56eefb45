#include "pc/host/lines/linux/uucp_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pc/host/lines/linux/device_holders.h"

namespace pc::host {

namespace {

// The locks this process holds, so that one port's lock is not taken for a stale one by the
// other port's (both carry this process's id). Fixed: a machine has two ports.
constexpr int kMostLocks = 16;
const UucpLock* live_locks[kMostLocks];

// A program that writes its lock in place (open, then write) shows it empty for a moment:
// looked at again for this long before it counts as stale.
constexpr int kUnwrittenLooks = 20;
constexpr long kUnwrittenPauseNs = 10 * 1000 * 1000;

// The device behind a link (/dev/serial/by-id/...).
std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

bool alive(pid_t pid) {
  // Another user's process cannot be signalled, but it is there.
  return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

// What a lock file holds. A stale one is kept open until it is claimed, so that its inode
// cannot be freed and given to a new lock meanwhile.
struct UucpLock::Judged {
  enum State { kNone, kLive, kStale } state = kNone;
  pid_t pid = 0;
  ino_t inode = 0;
  int fd = -1;
};

// The binary form's high byte is 0 for every process id, so it is never all digits and
// spaces.
long UucpLock::holder_in(const char* text, std::size_t n) {
  bool digits = false, only_text = true;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isdigit(c))
      digits = true;
    else if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
      only_text = false;
  }
  if (only_text && digits)
    return std::strtol(text, nullptr, 10);
  if (only_text)
    return -1;
  if (n == 4) {
    int binary;
    std::memcpy(&binary, text, sizeof binary);
    return binary;
  }
  return 0;
}

UucpLock::UucpLock(std::string directory) : directory_(std::move(directory)) {}

UucpLock::~UucpLock() {
  release();
}

std::string UucpLock::name_for(const std::string& path) {
  return "LCK.." + path.substr(path.rfind('/') + 1);
}

bool UucpLock::held_here(const std::string& file) const {
  for (const UucpLock* lock : live_locks) {
    if (lock && lock != this && lock->taken_ == file)
      return true;
  }
  return false;
}

UucpLock::Judged UucpLock::judge(const std::string& file) const {
  Judged j;
  for (int look = 0; look < kUnwrittenLooks; ++look) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
      return j;  // none (or gone meanwhile)
    struct stat st = {};
    char text[32] = {};
    ssize_t n = fstat(fd, &st) == 0 ? read(fd, text, sizeof text - 1) : -1;
    long pid = n < 0 ? 0 : holder_in(text, static_cast<std::size_t>(n));
    if (pid < 0 && look + 1 < kUnwrittenLooks) {
      close(fd);
      const struct timespec pause = {0, kUnwrittenPauseNs};
      nanosleep(&pause, nullptr);
      continue;
    }
    j.inode = st.st_ino;
    j.pid = static_cast<pid_t>(pid);
    // A lock with this process's id is live only while this process made it: else it is a
    // leftover of an earlier process that had the same id.
    bool live = pid > 0 && pid <= INT_MAX && (j.pid == getpid() ? held_here(file) : alive(j.pid));
    j.state = live ? Judged::kLive : Judged::kStale;
    if (live)
      close(fd);
    else
      j.fd = fd;
    return j;
  }
  return j;
}

void UucpLock::claim(const std::string& file, const Judged& judged) {
  if (before_claim_)
    before_claim_();
  // Renamed away first: of two programs that judged it stale only one gets it, and what it
  // got may be a new lock made since, which goes back.
  char moved[PATH_MAX];
  static unsigned serial = 0;
  std::snprintf(moved, sizeof moved, "%s/LTMP.stale.%d.%u", directory_.c_str(),
                static_cast<int>(getpid()), ++serial);
  if (rename(file.c_str(), moved) == 0) {
    // A lock made since it was judged, renamed in its place, goes back (unless a third
    // program made one in the meantime, which then stands).
    struct stat st;
    if (lstat(moved, &st) == 0 && st.st_ino != judged.inode)
      static_cast<void>(link(moved, file.c_str()) == 0);
    unlink(moved);
  }
  close(judged.fd);
}

bool UucpLock::take(const std::string& path, pid_t* holder, std::string* command) {
  release();
  missing_.clear();
  std::string device = resolved(path);
  std::vector<std::string> files = {directory_ + "/" + name_for(device)};
  if (name_for(path) != name_for(device))
    files.push_back(directory_ + "/" + name_for(path));
  auto refuse = [&](pid_t pid) {
    *holder = pid;
    *command = command_of(pid);
    return false;
  };
  for (const std::string& file : files) {
    Judged j = judge(file);
    if (j.state == Judged::kLive)
      return refuse(j.pid);
    if (j.state == Judged::kStale)
      claim(file, j);
  }

  std::string temp = directory_ + "/LTMP.XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) {
    missing_ = "cannot write " + directory_ + ": " + std::strerror(errno);
    return true;
  }
  char text[16];
  int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  struct stat st;
  bool written = fchmod(fd, 0644) == 0 && write(fd, text, static_cast<std::size_t>(n)) == n &&
                 fstat(fd, &st) == 0;
  if (close(fd) != 0 || !written) {
    missing_ = "cannot write " + directory_ + ": " + std::strerror(errno);
    unlink(temp.c_str());
    return true;
  }
  // Each round: the lock is made, or it is there and live, or it was stale and is now
  // claimed. Another program that keeps making and dropping it wins the last round.
  bool live = false;
  pid_t pid = 0;
  for (int round = 0; round < 4 && taken_.empty() && !live; ++round) {
    if (link(temp.c_str(), files[0].c_str()) == 0) {
      taken_ = files[0];
      taken_inode_ = st.st_ino;
      break;
    }
    if (errno != EEXIST) {
      missing_ = "cannot write " + directory_ + ": " + std::strerror(errno);
      break;
    }
    Judged j = judge(files[0]);
    live = j.state == Judged::kLive;
    pid = j.pid;
    if (j.state == Judged::kStale)
      claim(files[0], j);
  }
  unlink(temp.c_str());
  if (live)
    return refuse(pid);
  if (taken_.empty() && missing_.empty())
    missing_ = "its lock file " + files[0] + " kept changing";
  if (!taken_.empty()) {
    for (const UucpLock*& slot : live_locks) {
      if (!slot) {
        slot = this;
        break;
      }
    }
  }
  return true;
}

void UucpLock::release() {
  if (taken_.empty())
    return;
  for (const UucpLock*& slot : live_locks) {
    if (slot == this)
      slot = nullptr;
  }
  // Only the lock this program made: one that another put there meanwhile stays.
  struct stat st;
  if (lstat(taken_.c_str(), &st) == 0 && st.st_ino == taken_inode_)
    unlink(taken_.c_str());
  taken_.clear();
  taken_inode_ = 0;
}

}  // namespace pc::host
