#include "pc/host/lines/linux/uucp_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace pc::host {

namespace {

// The device behind a link (/dev/serial/by-id/...), which is what other programs lock.
std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

std::string command_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  char comm[64] = "";
  if (FILE* f = std::fopen(path, "r")) {
    if (std::fgets(comm, sizeof comm, f))
      comm[std::strcspn(comm, "\n")] = '\0';
    std::fclose(f);
  }
  return comm;
}

}  // namespace

UucpLock::UucpLock(std::string directory) : directory_(std::move(directory)) {}

std::string UucpLock::name_for(const std::string& path) {
  std::string name = path.compare(0, 5, "/dev/") == 0 ? path.substr(5) : path;
  for (char& c : name) {
    if (c == '/')
      c = '_';
  }
  return "LCK.." + name;
}

pid_t UucpLock::holder_of(const std::string& file) const {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    return 0;
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  long pid = 0;
  if (n == 4 && (text[0] < ' ' || text[3] < ' ')) {
    int binary;  // the old binary form: the process id as a native int
    std::memcpy(&binary, text, sizeof binary);
    pid = binary;
  } else if (n > 0) {
    pid = std::strtol(text, nullptr, 10);
  }
  if (pid > 0 && pid != getpid() && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
    return static_cast<pid_t>(pid);
  // Stale: its process is gone (or the file names none); removed, as the others do.
  unlink(file.c_str());
  return 0;
}

bool UucpLock::take(const std::string& path, pid_t* holder, std::string* command) {
  release();
  std::string device = resolved(path);
  std::vector<std::string> files = {directory_ + "/" + name_for(device)};
  if (device != path)
    files.push_back(directory_ + "/" + name_for(path));
  for (const std::string& file : files) {
    if (pid_t pid = holder_of(file)) {
      *holder = pid;
      *command = command_of(pid);
      return false;
    }
  }
  char text[16];
  int n = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(files[0].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      bool written = write(fd, text, static_cast<std::size_t>(n)) == n;
      close(fd);
      if (written)
        taken_ = files[0];
      else
        unlink(files[0].c_str());
      return true;
    }
    if (errno != EEXIST)
      return true;  // no lock directory to write: nothing to take
    // Taken between the look and the open.
    if (pid_t pid = holder_of(files[0])) {
      *holder = pid;
      *command = command_of(pid);
      return false;
    }
  }
  return true;
}

void UucpLock::release() {
  if (taken_.empty())
    return;
  unlink(taken_.c_str());
  taken_.clear();
}

}  // namespace pc::host
