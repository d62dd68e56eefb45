#include "station/loader_child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace station {

namespace {

std::vector<char*> pointers(std::vector<std::string>& text) {
  std::vector<char*> p;
  for (std::string& t : text)
    p.push_back(&t[0]);
  p.push_back(nullptr);
  return p;
}

void close_fd(int* fd) {
  if (*fd >= 0)
    close(*fd);
  *fd = -1;
}

}  // namespace

LoaderChild::~LoaderChild() {
  // Only a station that cannot end its children in order gets here with one running.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_fd(&in_);
  close_fd(&out_fd_);
  close_fd(&err_fd_);
}

bool LoaderChild::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        std::string* error) {
  // The station's ends are close-on-exec, so that no other child holds them open: each
  // child's input ends when the station closes it.
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot make a pipe: ") + strerror(errno);
    return false;
  }
  // The child's ends block as a terminal would.
  fcntl(out[1], F_SETFL, 0);
  fcntl(err[1], F_SETFL, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // Its own process group; the signals as a shell would leave them, whatever the station
  // catches or blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> args = argv, vars = env;
  std::vector<char*> cargv = pointers(args), cenv = pointers(vars);
  int failed = posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (failed != 0) {
    pid_ = -1;
    close_fd(&in_);
    close_fd(&out_fd_);
    close_fd(&err_fd_);
    *error = "cannot start " + argv[0] + ": " + strerror(failed);
    return false;
  }
  return true;
}

void LoaderChild::keys(const std::string& text) {
  // A pipe takes far more than the keys of a pass at once; a child that has ended takes none
  // (SIGPIPE is ignored by the station).
  if (in_ >= 0 && !text.empty()) {
    ssize_t n = write(in_, text.data(), text.size());
    (void)n;
  }
}

void LoaderChild::close_input() {
  close_fd(&in_);
}

void LoaderChild::signal(int signal_number) {
  if (pid_ > 0)
    kill(pid_, signal_number);
}

bool LoaderChild::read(int fd, std::string* text) {
  char buf[4096];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      text->append(buf, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == EAGAIN)
      return true;
    close_fd(fd == out_fd_ ? &out_fd_ : &err_fd_);
    return false;
  }
}

bool LoaderChild::reap() {
  if (pid_ <= 0)
    return true;
  int status = 0;
  pid_t got = wait4(pid_, &status, WNOHANG, &usage_);
  if (got != pid_)
    return false;
  pid_ = -1;
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else {
    exit_code_ = -1;
    end_signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  close_input();
  return true;
}

double LoaderChild::cpu_seconds() const {
  return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
         static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
}

}  // namespace station
