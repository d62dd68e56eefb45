/*
 * Runs a program on three pipes and gathers its output into two strings. The waiting methods all
 * read through pump(), which appends what has come and closes an output at its end, so the child
 * does not block on a full pipe while one of them runs. Reaping happens in ended_within(), which
 * sets the exit code and CPU usage and clears the pid; finish() builds on it, and the destructor
 * kills and reaps a child still held.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

namespace {

// The monotonic clock keeps deadlines unmoved when the system time is set; 5 s and 250000000 ns
// give 5250.
long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The QUARN_ filter applies to inherited variables alone, so a QUARN_ entry in `env` does reach
// the child.
std::vector<std::string> environment_with(const Environment& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("QUARN_", 0) != 0)
      vars.push_back(*e);
  }
  for (const auto& kv : env)
    vars.push_back(kv.first + "=" + kv.second);
  return vars;
}

// The pointers lead into the strings of `text`, which must outlive them and stay unchanged; the
// null ends the array as posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& text) {
  std::vector<char*> p;
  for (std::string& t : text)
    p.push_back(&t[0]);
  p.push_back(nullptr);
  return p;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const Environment& env, const std::string& keys,
             bool end_input) {
  // A child that ends early must not end the test with it.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return;
  // A pipe holds far more than any script of keys.
  if (!keys.empty() && write(in[1], keys.data(), keys.size()) != (ssize_t)keys.size())
    return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The pipes are close-on-exec but the copies made by dup2 are not, so the child keeps just its
  // descriptors 0, 1 and 2.
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> vars = environment_with(env);
  std::vector<std::string> args = argv;
  std::vector<char*> cenv = pointers(vars), cargv = pointers(args);
  // The children get the signals a terminal would deliver, whatever the test runner blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0)
    pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must give up the child's ends: while it held a write end itself, reading that
  // output would not come to an end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (end_input)
    close_input();
}

Child::~Child() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_fd_, err_fd_}) {
    if (fd >= 0)
      close(fd);
  }
}

void Child::keys(const std::string& text) {
  if (in_ >= 0 && !text.empty()) {
    ssize_t n = write(in_, text.data(), text.size());
    (void)n;  // a child that has ended reads nothing more
  }
}

void Child::close_input() {
  if (in_ >= 0)
    close(in_);
  in_ = -1;
}

void Child::signal(int signal_number) {
  if (pid_ > 0)
    kill(pid_, signal_number);
}

// poll() skips a negative descriptor, so an output already closed stays quiet while the other is
// read. Each call takes at most 4096 bytes per output, so longer output needs repeated calls; 0
// means that nothing came in time or poll() failed.
int Child::pump(int ms) {
  struct pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0)
    return -1;
  int n = poll(p, 2, ms);
  if (n <= 0)
    return 0;
  for (int i = 0; i < 2; ++i) {
    if (!p[i].revents)
      continue;
    char buf[4096];
    ssize_t got = read(p[i].fd, buf, sizeof buf);
    // A hangup also sets revents; data still in the pipe is read first, and the read that finds
    // none closes the descriptor.
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(got));
    } else {
      close(p[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  return n;
}

bool Child::wait_for(const std::string& text, std::size_t from) {
  long long give_up = now_ms() + kGuardMs;
  while (out_.find(text, from) == std::string::npos) {
    if (now_ms() > give_up || pump(100) < 0)
      return false;
  }
  return true;
}

// Takes the line out of out_, so out() and wait_for() no longer see it. If the guard runs out or
// both outputs end first, what has come is returned without a newline, possibly empty.
std::string Child::line() {
  long long give_up = now_ms() + kGuardMs;
  while (out_.find('\n') == std::string::npos) {
    if (now_ms() > give_up || pump(100) < 0)
      break;
  }
  std::size_t nl = out_.find('\n');
  std::string l = out_.substr(0, nl);
  out_.erase(0, nl == std::string::npos ? out_.size() : nl + 1);
  return l;
}

bool Child::ended_within(int ms) {
  long long give_up = now_ms() + ms;
  while (pid_ > 0) {
    int status = 0;
    // Clearing the pid once it is reaped keeps later signals from reaching another process given
    // the same number. With `ms` 0 this check is still made once.
    if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
      pid_ = -1;
      ended_ = true;
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    // Waiting in slices of at most 20 ms brings the loop back to wait4, since a child may exit
    // while another process holds its outputs open.
    long long left = give_up - now_ms();
    if (left <= 0)
      return false;
    // Once both outputs have ended only the exit is left to wait for: on a descriptor of
    // the process where the kernel has them, so that a timed child is reaped at once.
    if (pump(static_cast<int>(left < 20 ? left : 20)) < 0) {
      // The descriptor turns readable when the process exits, which ends the poll at once; without
      // it the loop sleeps 1 ms between checks.
      int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
      struct pollfd p = {pidfd, POLLIN, 0};
      if (pidfd < 0 || poll(&p, 1, static_cast<int>(left)) < 0) {
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
      }
      if (pidfd >= 0)
        close(pidfd);
    }
  }
  // What it wrote last; a process it left behind holding the pipes is not waited for.
  while (pump(0) > 0) {
  }
  return ended_;
}

// After an earlier reaping this returns the stored code again. A child killed here reports -1 even
// if it exited by itself just before the kill.
int Child::finish(int guard_ms) {
  if (!ended_within(guard_ms) && pid_ > 0) {
    kill(pid_, SIGKILL);
    ended_within(kGuardMs);
    exit_code_ = -1;
  }
  return exit_code_;
}

double Child::cpu_seconds() const {
  return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
         static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
}

}  // namespace test_support
