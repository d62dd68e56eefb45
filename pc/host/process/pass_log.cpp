/*
 * Appends text lines to the file an environment variable names and holds two line names;
 * open_pass_log sets the descriptor that pass_log_kept and append_to_pass_log test.
 */
#include "pc/host/process/pass_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/files.h"

namespace pc::host {

namespace {

int log_fd = -1;
std::string log_path;
bool failure_said = false;
std::string line_names[2];

void say_failure(int error) {
  if (failure_said)
    return;
  // Write, short-write and sync failures share this flag; later lines are still tried.
  failure_said = true;
  std::fprintf(stderr, "QUARN_LOG: cannot write '%s': %s; the passes go on\n", log_path.c_str(),
               std::strerror(error));
}

}  // namespace

bool open_pass_log(std::string* error) {
  const char* path = std::getenv("QUARN_LOG");
  // Unset counts as success: log_fd stays -1 and appends do nothing.
  if (!path)
    return true;
  log_path = path;
  log_fd = outside::open_output("QUARN_LOG", log_path, outside::OutputMode::kAppend, error);
  return log_fd >= 0;
}

void set_line_name(int com, const std::string& name) {
  line_names[com - 1] = name;
}

bool pass_log_kept() {
  return log_fd >= 0;
}

const char* line_name(int com) {
  const std::string& name = line_names[com - 1];
  // The pointer holds only until set_line_name changes this entry.
  return name.empty() ? nullptr : name.c_str();
}

void append_to_pass_log(const char* text) {
  if (log_fd < 0)
    return;
  // One write per line: with O_APPEND the line lands whole at the end, whoever else appends.
  std::string line = std::string(text) + "\n";
  std::ptrdiff_t n = outside::write_once(log_fd, line.data(), line.size());
  if (n < 0) {
    say_failure(errno);
    return;
  }
  // A short write sets no errno, so ENOSPC is given as the cause.
  if (static_cast<std::size_t>(n) != line.size()) {
    say_failure(ENOSPC);
    return;
  }
  if (!outside::sync_output(log_fd))
    say_failure(errno);
}

}  // namespace pc::host
