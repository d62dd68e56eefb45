#include "station/station_run.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "station/serial_names.h"

namespace station {

namespace {

// Written by the signal handlers, read by the run's waits: one byte per signal.
int signal_pipe[2] = {-1, -1};

void on_signal(int signal_number) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal_number);
  ssize_t n = write(signal_pipe[1], &byte, 1);
  (void)n;  // a full pipe holds signals enough
  errno = saved;
}

long long now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How long a loader may take from its start to its first prompt: the banner and opening its
// port (an RFC 2217 server alone has 3 s to answer).
constexpr int kStartMs = 20000;
// How long loaders may take to end in order once told to, and once killed.
constexpr int kEndMs = 10000;
constexpr int kKilledMs = 2000;
// The BIOS tick of the loaders' machines.
constexpr long long kTickNs = 54925439;
// The table is drawn at most this often.
constexpr int kDrawMs = 100;

const char kPressKey[] = "\nPress ESC to exit, or any key when you are ready to continue.";

// The last line of `text` that holds something.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos)
    return "";
  std::size_t begin = text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end + 1 - begin);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

StationRun::StationRun(const Settings& settings, std::string loader, std::vector<std::string> env,
                       std::string work_dir, StationLog* log)
    : settings_(settings),
      loader_(std::move(loader)),
      env_(std::move(env)),
      work_dir_(std::move(work_dir)),
      log_(log),
      keyboard_(STDIN_FILENO) {}

StationRun::~StationRun() {
  keyboard_.give_back();
}

void StationRun::clean_up() {
  for (const Line& line : lines_)
    unlink(line.log.c_str());
  rmdir(work_dir_.c_str());
}

void StationRun::catch_signals() {
  if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  struct sigaction sa = {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
    sigaction(s, &sa, nullptr);
  // A child that has ended takes no keys: the write fails instead.
  signal(SIGPIPE, SIG_IGN);
}

// The child's environment: the station's, its line on COM1, nothing on COM2, its own log,
// and the files named per line with %n as the line's number.
std::vector<std::string> StationRun::environment(std::size_t index) const {
  std::vector<std::string> env = env_;
  std::string number = std::to_string(index + 1);
  for (std::string& var : env) {
    if (var.rfind("QUARN_COM1_", 0) == 0)
      var = replace_all(var, "%n", number);
  }
  env.push_back("QUARN_COM1=" + settings_.lines[index]);
  env.push_back("QUARN_COM2=none");
  if (log_->is_open())
    env.push_back("QUARN_LOG=" + lines_[index].log);
  return env;
}

void StationRun::start_lines() {
  ++batches_;
  log_->begin_batch(batches_);
  lines_.clear();
  lines_.resize(settings_.lines.size());
  std::vector<std::string> argv = {loader_};
  argv.insert(argv.end(), settings_.loader_options.begin(), settings_.loader_options.end());
  if (settings_.verify)
    argv.push_back("~v");
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    line.child = std::make_unique<LoaderChild>();
    line.transcript = std::make_unique<LoaderTranscript>(settings_.skip_break, settings_.verify);
    line.log =
        work_dir_ + "/line" + std::to_string(i + 1) + "-batch" + std::to_string(batches_) + ".log";
    line.by_id = by_id_name(settings_.lines[i]);
    std::string error;
    // Each loader's tick runs from its own start: started a share of a tick apart, the
    // lines' ticks (and the break phases they time) do not wake every loader at once.
    if (i > 0) {
      struct timespec gap = {0, static_cast<long>(kTickNs / lines_.size())};
      nanosleep(&gap, nullptr);
    }
    if (!line.child->start(argv, environment(i), &error))
      line.err = error;
  }
}

bool StationRun::all_ended() const {
  for (const Line& line : lines_) {
    if (line.result.empty())
      return false;
  }
  return true;
}

std::size_t StationRun::count_in(Phase phase) const {
  std::size_t n = 0;
  for (const Line& line : lines_)
    n += line.result.empty() && line.transcript->phase() == phase;
  return n;
}

LineStatus StationRun::status(std::size_t index) const {
  const Line& line = lines_[index];
  return {line.transcript->phase(), line.transcript->dots(), line.result};
}

bool StationRun::wait(int ms, bool keys) {
  if (keys && keyboard_.pending())
    return true;
  std::vector<struct pollfd> fds;
  std::vector<std::pair<std::size_t, int>> owner;  // the line, and 1 or 2 for its output
  fds.push_back({signal_pipe[0], POLLIN, 0});
  owner.push_back({0, 0});
  if (keys) {
    fds.push_back({keyboard_.fd(), POLLIN, 0});
    owner.push_back({0, 0});
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    for (int fd : {lines_[i].child->out_fd(), lines_[i].child->err_fd()}) {
      if (fd >= 0) {
        fds.push_back({fd, POLLIN, 0});
        owner.push_back({i, fd == lines_[i].child->out_fd() ? 1 : 2});
      }
    }
  }
  bool key = false;
  if (poll(fds.data(), fds.size(), ms) > 0) {
    if (fds[0].revents) {
      unsigned char sig;
      while (read(signal_pipe[0], &sig, 1) == 1) {
        if (sig != SIGCHLD && !stopping_)
          stop(sig);
      }
    }
    key = keys && fds[1].revents;
    for (std::size_t k = keys ? 2 : 1; k < fds.size(); ++k) {
      if (!fds[k].revents)
        continue;
      Line& line = lines_[owner[k].first];
      std::string text;
      line.child->read(fds[k].fd, &text);
      if (owner[k].second == 1)
        line.transcript->feed(text.data(), text.size());
      else
        line.err += text;
    }
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    line.child->reap();
    // Every phase the loader went through since the last look, then how it ended: a loader
    // that says several things between two looks (a busy station, a pass on virtual time)
    // still has each shown.
    for (Phase phase : line.transcript->take_entered()) {
      if (view_)
        view_->update(i, {phase, 0, ""});
    }
    if (line.result.empty() && line.child->ended())
      ended(i);
    if (view_)
      view_->update(i, status(i));
  }
  return key;
}

void StationRun::wait_all_ended(int ms) {
  long long give_up = now_ms() + ms;
  while (!all_ended() && now_ms() < give_up)
    wait(kDrawMs, false);
}

// The result of a line once its loader has ended: the exit code says what happened, the
// loader's own words why; its log line, or one of the station's when it left none.
void StationRun::ended(std::size_t index) {
  Line& line = lines_[index];
  LoaderTranscript& transcript = *line.transcript;
  const LoaderChild& child = *line.child;
  transcript.end();
  int code = child.exit_code();
  std::string reason = transcript.error();
  std::string said = last_line(line.err);
  if (!said.empty())
    reason = reason.empty() ? said : reason + " (" + said + ")";
  if (code == 0 && settings_.verify && !transcript.verified()) {
    line.result = "failed: no read-back verified the image";
    code = 1;
  } else if (code == 0) {
    line.loaded = true;
    line.result = settings_.verify        ? "loaded, verified"
                  : transcript.accepted() ? "loaded"
                                          : "answered";
  } else if (code == 2) {
    line.result = "cancelled";
  } else {
    if (line.late)
      reason = "no first prompt within " + std::to_string(kStartMs / 1000) + " s";
    if (reason.empty())
      reason = child.end_signal() ? "ended by signal " + std::to_string(child.end_signal())
                                  : "exit code " + std::to_string(code);
    line.result = "failed: " + reason;
  }
  if (!view_) {
    std::printf("\nline %zu, %s: %s", index + 1, settings_.lines[index].c_str(),
                line.result.c_str());
    std::fflush(stdout);
  }
  if (log_->is_open() && !log_->add_loader_lines(line.log, line.by_id)) {
    bool started = transcript.phase() != Phase::kStarting;
    log_->add_station_line(settings_.variant, settings_.lines[index], line.by_id,
                           started ? "lost" : "not-started", code < 0 ? 1 : code,
                           reason.empty() ? line.result : reason);
  }
  unlink(line.log.c_str());
}

int StationRun::prompt(const std::string& text) {
  std::printf("\n%s%s", text.c_str(), kPressKey);
  std::fflush(stdout);
  keyboard_.take();
  while (!wait(-1, true)) {
  }
  int key = keyboard_.read_key(stdout);
  keyboard_.give_back();
  return key == kEscKey || key == kEndOfInput ? 2 : 0;
}

int StationRun::yes_no(const std::string& text) {
  std::printf("\n%s [Y=yes,N=no]", text.c_str());
  std::fflush(stdout);
  keyboard_.take();
  while (!wait(-1, true)) {
  }
  int key = keyboard_.read_key(stdout);
  keyboard_.give_back();
  return key == 'y' || key == 'Y' ? 1 : 0;
}

int StationRun::batch() {
  start_lines();
  long long give_up = now_ms() + kStartMs;
  while (count_in(Phase::kStarting) > 0 && now_ms() < give_up)
    wait(kDrawMs, false);
  bool late = false;
  for (Line& line : lines_) {
    if (line.result.empty() && line.transcript->phase() == Phase::kStarting) {
      line.late = true;
      late = true;
      line.child->signal(SIGTERM);
    }
  }
  if (late)
    end_late_lines();

  std::size_t n = lines_.size();
  std::size_t ready = count_in(Phase::kReady);
  bool left = false;
  if (ready > 0) {
    const std::string& only = settings_.lines[0];
    left = prompt("\nWARNING THIS PROGRAM WILL OVERWRITE THE SERIAL EEPROM") == 2 ||
           prompt(n == 1 ? "\nConnect the GPS Sensor to " + only
                         : "\nConnect a GPS Sensor to each of the " + std::to_string(n) +
                               " lines") == 2 ||
           prompt(n == 1 ? "\nPower off, then on the GPS Sensor"
                         : "\nPower off, then on the GPS Sensors") == 2;
  }
  // Every loader goes on at once: the three prompts of its pass, and N at its question.
  for (Line& line : lines_) {
    line.child->keys(left ? "\x1b" : "   n");
    line.child->close_input();
  }
  if (ready > 0 && !left)
    std::printf("\n\nLoading %s.", plural(ready, "sensor", "sensors").c_str());
  std::vector<LineStatus> shown;
  for (std::size_t i = 0; i < n; ++i)
    shown.push_back(status(i));
  view_ = std::make_unique<StationView>(stdout, settings_.lines, shown);
  std::printf("\n");
  long long drawn = 0;
  while (!all_ended()) {
    wait(kDrawMs, false);
    if (now_ms() - drawn >= kDrawMs) {
      view_->draw();
      drawn = now_ms();
    }
  }
  view_->finish();
  view_.reset();

  int result = left ? kBatchLeft : kBatchLoaded;
  for (const Line& line : lines_) {
    if (!line.loaded && result == kBatchLoaded)
      result = kBatchFailed;
  }
  summary(result);
  log_->sync();
  return result;
}

void StationRun::summary(int result) {
  std::size_t loaded = 0;
  for (const Line& line : lines_)
    loaded += line.loaded;
  std::printf("\n%s %zu of %s.", settings_.verify ? "Loaded and verified" : "Loaded", loaded,
              plural(lines_.size(), "sensor", "sensors").c_str());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::string& r = lines_[i].result;
    if (r.rfind("failed: ", 0) == 0)
      std::printf("\nFailed: line %zu, %s: %s", i + 1, settings_.lines[i].c_str(), r.c_str() + 8);
  }
  if (result == kBatchFailed)
    std::printf("\nCheck GPS power and cable connections.");
  std::fflush(stdout);
}

// The lines that did not come to their first prompt, told to end: waited for while the
// others wait at theirs, killed when they do not end in order.
void StationRun::end_late_lines() {
  auto running = [this] {
    for (const Line& line : lines_) {
      if (line.late && line.result.empty())
        return true;
    }
    return false;
  };
  long long give_up = now_ms() + kEndMs;
  while (running() && now_ms() < give_up)
    wait(kDrawMs, false);
  for (Line& line : lines_) {
    if (line.late)
      line.child->signal(SIGKILL);
  }
  give_up = now_ms() + kKilledMs;
  while (running() && now_ms() < give_up)
    wait(kDrawMs, false);
}

void StationRun::end_children(int signal_number) {
  stopping_ = true;
  for (Line& line : lines_)
    line.child->signal(signal_number);
  wait_all_ended(kEndMs);
  for (Line& line : lines_)
    line.child->signal(SIGKILL);
  wait_all_ended(kKilledMs);
}

void StationRun::stop(int signal_number) {
  // QUIT ends the loaders as TERM does, without their cores; the station ends by QUIT itself.
  end_children(signal_number == SIGQUIT ? SIGTERM : signal_number);
  if (view_) {
    view_->finish();
    view_.reset();
  }
  summary(kBatchLeft);
  std::printf("\n");
  std::fflush(stdout);
  log_->sync();
  keyboard_.give_back();
  clean_up();
  if (signal_number == SIGQUIT) {
    signal(SIGQUIT, SIG_DFL);
    raise(SIGQUIT);
  }
  std::exit(signal_number == SIGINT ? kBatchLeft : kBatchFailed);
}

}  // namespace station
