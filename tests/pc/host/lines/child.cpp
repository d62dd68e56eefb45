/*
 * Runs programs as child processes with pipes on their standard streams, for tests that talk to
 * them. Output reaches the buffers through pump, which the waiting calls repeat under the time
 * limit kGuardMs; wait_for searches the collected text and leaves it there, while line removes
 * what it returns. finish collects the exit code and the processor time, so cpu_seconds is meant
 * to be called after it. Sensor wraps such a child, takes its address from the first line printed,
 * and reads its record file after finish.
 */
#include "tests/pc/host/lines/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace lines_test {

namespace {

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Child::Child(const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of the children; the dup2 copies on 0, 1 and 2 do
  // not inherit the flag. A child holding the write end of its own input would never see the end
  // of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool replaced = false;
    // The '=' is part of the comparison, so replacing QUARN_COM1 does not drop QUARN_COM1_RECORD.
    for (const auto& kv : env)
      replaced = replaced || v.compare(0, kv.first.size() + 1, kv.first + "=") == 0;
    if (!replaced)
      vars.push_back(v);
  }
  for (const auto& kv : env)
    vars.push_back(kv.first + "=" + kv.second);
  std::vector<char*> cenv, cargv;
  for (std::string& v : vars)
    cenv.push_back(v.data());
  cenv.push_back(nullptr);
  std::vector<std::string> args = argv;
  for (std::string& a : args)
    cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The children get the signals a terminal would deliver, whatever the test runner blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  // Ignored signals stay ignored across an exec, and this constructor ends by ignoring SIGPIPE, so
  // later children need the defaults put back.
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (posix_spawn(&pid_, cargv[0], &fa, &attr, cargv.data(), cenv.data()) != 0)
    pid_ = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  // An output pipe ends when its last writer closes. If this process kept its copies, pump would
  // never see the end and finish would wait out its limit.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
  ::signal(SIGPIPE, SIG_IGN);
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

// Returns false only when both streams have ended; a wait that brings nothing still returns true,
// so callers keep their own deadline.
bool Child::pump(int ms) {
  struct pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  if (out_fd_ < 0 && err_fd_ < 0)
    return false;
  // poll skips a negative descriptor, so one stream can end while the other is still read.
  int n = poll(p, 2, ms);
  if (n <= 0)
    return true;
  for (int i = 0; i < 2; ++i) {
    if (!p[i].revents)
      continue;
    char buf[4096];
    ssize_t got = read(p[i].fd, buf, sizeof buf);
    if (got > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<std::size_t>(got));
    } else {
      close(p[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

bool Child::wait_for(const std::string& text, std::size_t from) {
  long long give_up = now_ms() + kGuardMs;
  while (out_.find(text, from) == std::string::npos) {
    if (now_ms() > give_up || !pump(100))
      return false;
  }
  return true;
}

// With "ab", a newline and "cd" collected, returns "ab" and leaves "cd". At the time limit or the
// end of output it returns the unfinished text and empties the buffer.
std::string Child::line() {
  long long give_up = now_ms() + kGuardMs;
  while (out_.find('\n') == std::string::npos) {
    if (now_ms() > give_up || !pump(100))
      break;
  }
  std::size_t nl = out_.find('\n');
  std::string l = out_.substr(0, nl);
  out_.erase(0, nl == std::string::npos ? out_.size() : nl + 1);
  return l;
}

// Reads both streams to their end before waiting, since a child blocked on a full pipe would never
// exit. The input stays open, so a child that reads until its end needs close_input first. A child
// killed by a signal gives -1.
int Child::finish() {
  if (pid_ <= 0)
    return -1;
  long long give_up = now_ms() + kGuardMs;
  while (pump(100)) {
    if (now_ms() > give_up) {
      kill(pid_, SIGKILL);
      break;
    }
  }
  int status = 0;
  wait4(pid_, &status, 0, &usage_);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Child::cpu_seconds() const {
  return static_cast<double>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) +
         static_cast<double>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec) / 1e6;
}

std::string loader_path(int variant) {
  return std::string(QUARN_BIN_DIR) + "/quarn00" + std::to_string(variant);
}

std::string sensor_path() {
  return QUARN_SENSOR_PATH;
}

std::string temp_path(const std::string& tag) {
  static std::atomic<int> serial{0};
  return "/tmp/quarn_lines_" + tag + "_" + std::to_string(getpid()) + "_" +
         std::to_string(serial++) + ".txt";
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

Sensor Sensor::tcp(const std::string& scenario, int port, const std::vector<std::string>& more) {
  Sensor s;
  s.record_path_ = temp_path("record");
  std::vector<std::string> argv = {
      sensor_path(),  "--listen",     "127.0.0.1:" + std::to_string(port),
      "--scenario",   scenario,       "--record",
      s.record_path_, "--exit-after", "120"};
  argv.insert(argv.end(), more.begin(), more.end());
  s.child_ = std::make_unique<Child>(argv);
  // The port comes from what the sensor prints, not from the argument; line waits for it.
  s.port_ = std::atoi(s.child_->line().c_str());
  s.line_ = "tcp:127.0.0.1:" + std::to_string(s.port_);
  return s;
}

Sensor Sensor::pty(const std::string& scenario, const std::vector<std::string>& more) {
  Sensor s;
  s.record_path_ = temp_path("record");
  std::vector<std::string> argv = {sensor_path(), "--pty",        "--scenario",   scenario,
                                   "--record",    s.record_path_, "--exit-after", "120"};
  argv.insert(argv.end(), more.begin(), more.end());
  s.child_ = std::make_unique<Child>(argv);
  s.line_ = s.child_->line();
  return s;
}

Sensor::~Sensor() {
  if (!record_path_.empty())
    std::remove(record_path_.c_str());
}

std::string Sensor::record() {
  child_->finish();
  return read_file(record_path_);
}

// Compares two texts, letting each run of dots differ in length by one. "a...b" matches "a..b",
// and a single dot matches none; "a...b" against "a.b" fails, as 1 + 1 < 3. why is written on a
// mismatch only.
bool same_within_dots(const std::string& expected, const std::string& got, std::string* why) {
  std::size_t i = 0, j = 0;
  while (i < expected.size() || j < got.size()) {
    std::size_t di = 0, dj = 0;
    while (i + di < expected.size() && expected[i + di] == '.')
      ++di;
    while (j + dj < got.size() && got[j + dj] == '.')
      ++dj;
    if (di > 0 || dj > 0) {
      if (di + 1 < dj || dj + 1 < di) {
        *why = "a run of " + std::to_string(dj) + " dots where " + std::to_string(di) +
               " were expected, after: " + got.substr(0, j);
        return false;
      }
      i += di;
      j += dj;
      continue;
    }
    if (i >= expected.size() || j >= got.size() || expected[i] != got[j]) {
      *why = "differs after: " + got.substr(0, j);
      return false;
    }
    ++i;
    ++j;
  }
  return true;
}

}  // namespace lines_test
