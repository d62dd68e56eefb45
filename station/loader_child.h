// One loader run as a child process for one line: its keys on a pipe, its console output and
// its standard error read as they come, in a process group of its own (so that a Ctrl-C
// typed at the station reaches the station alone, which then ends each child in order).
#ifndef STATION_LOADER_CHILD_H
#define STATION_LOADER_CHILD_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace station {

class LoaderChild {
 public:
  LoaderChild() = default;
  ~LoaderChild();
  LoaderChild(const LoaderChild&) = delete;
  LoaderChild& operator=(const LoaderChild&) = delete;

  // Starts `argv` with the environment `env` (NAME=VALUE each). False with *error when it
  // cannot be started.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             std::string* error);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // Both outputs have ended and the process has been reaped.
  bool ended() const { return pid_ <= 0 && out_fd_ < 0 && err_fd_ < 0; }

  // Keys for its prompts; the end of the keys is the end of its input (N at its question).
  void keys(const std::string& text);
  void close_input();
  void signal(int signal_number);

  // The descriptors to wait on (-1 once ended).
  int out_fd() const { return out_fd_; }
  int err_fd() const { return err_fd_; }
  // Reads what has come on `fd` (one of the two above) into *text: false at its end.
  bool read(int fd, std::string* text);
  // Reaps it when it has ended: true once it has.
  bool reap();

  // Its exit code, -1 when a signal ended it; valid once reaped.
  int exit_code() const { return exit_code_; }
  int end_signal() const { return end_signal_; }
  double cpu_seconds() const;

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  int exit_code_ = -1, end_signal_ = 0;
  struct rusage usage_ = {};
};

}  // namespace station

#endif
