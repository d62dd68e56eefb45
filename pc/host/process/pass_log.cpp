#include "pc/host/process/pass_log.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host/cpu/cpu.h"
#include "pc/pc.h"

namespace pc::host {

namespace {

int log_fd = -1;
std::string log_path;
bool failure_said = false;
std::string line_names[2];

void say_failure(int error) {
  if (failure_said)
    return;
  failure_said = true;
  std::fprintf(stderr, "QUARN_LOG: cannot write '%s': %s; the passes go on\n", log_path.c_str(),
               std::strerror(error));
}

}  // namespace

bool open_pass_log(std::string* error) {
  const char* path = std::getenv("QUARN_LOG");
  if (!path)
    return true;
  log_path = path;
  log_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (log_fd < 0) {
    *error = "QUARN_LOG: cannot open '" + log_path + "': " +
             (errno == ELOOP
                  ? "it is a symbolic link (name the file itself)"
                  : std::string(std::strerror(errno)) + " (name a file in a folder you can write)");
    return false;
  }
  return true;
}

void set_line_name(int com, const std::string& name) {
  line_names[com - 1] = name;
}

}  // namespace pc::host

extern "C" {

int16_t pc_log_stamp(uint8_t port, PC_LOG_STAMP* stamp) {
  if (pc::host::log_fd < 0)
    return 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm utc;
  gmtime_r(&now.tv_sec, &utc);
  strftime(stamp->time, sizeof stamp->time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  stamp->millis = static_cast<uint32_t>(pc::host::cpu().machine().now() / 1000000);
  const std::string& name = pc::host::line_names[port & 1];
  stamp->line = name.empty() ? nullptr : name.c_str();
  return 1;
}

void pc_log_append(const char* text) {
  if (pc::host::log_fd < 0)
    return;
  // One write per line: with O_APPEND the line lands whole at the end, whoever else appends.
  std::string line = std::string(text) + "\n";
  ssize_t n;
  do {
    n = write(pc::host::log_fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    pc::host::say_failure(errno);
    return;
  }
  if (static_cast<std::size_t>(n) != line.size()) {
    pc::host::say_failure(ENOSPC);
    return;
  }
  if (fsync(pc::host::log_fd) != 0 && errno != EINVAL)
    pc::host::say_failure(errno);
}

}  // extern "C"
