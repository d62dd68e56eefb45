#include "pc/host/process/stop.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "pc/host/process/console.h"

namespace pc::host {

namespace {

volatile sig_atomic_t pending_code = 0;
int wake_pipe[2] = {-1, -1};
PC_STOP_HANDLER stop_handler = nullptr;
bool acting = false;
EndHook end_hook = nullptr;

void make_pipe() {
  if (wake_pipe[0] >= 0)
    return;
  if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
}

void on_signal(int signal_number) {
  request_stop(signal_number == SIGINT ? 2 : 1);
}

// A crash or a quit still gives the terminal back, then ends the program as the signal would.
void on_fatal_signal(int signal_number) {
  console_restore();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void install_stop_signals() {
  make_pipe();
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP})
    sigaction(s, &action, nullptr);
  action.sa_handler = on_fatal_signal;
  for (int s : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    sigaction(s, &action, nullptr);
}

void request_stop(std::int16_t exit_code) {
  int saved = errno;
  pending_code = exit_code;
  if (wake_pipe[1] >= 0) {
    char c = 1;
    ssize_t n = write(wake_pipe[1], &c, 1);
    (void)n;  // a full pipe is already readable
  }
  errno = saved;
}

bool stop_pending() {
  return pending_code != 0 && !acting;
}

int stop_fd() {
  make_pipe();
  return wake_pipe[0];
}

void act_on_stop() {
  if (!stop_pending())
    return;
  std::int16_t code = static_cast<std::int16_t>(pending_code);
  pending_code = 0;
  char drain[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drain, sizeof drain) > 0) {
  }
  acting = true;
  console_restore();
  if (stop_handler)
    stop_handler(code);
  end_program(code);
}

void set_stop_handler(PC_STOP_HANDLER handler) {
  stop_handler = handler;
}

namespace {

// `message` is null for an end that is no failure.
[[noreturn]] void end(int code, const std::string* message) {
  if (message && !end_hook)
    std::fprintf(stderr, "%s\n", message->c_str());
  console_restore();
  if (end_hook)
    end_hook(code, message ? *message : std::string());
  std::exit(code);
}

}  // namespace

void end_program(int code) {
  end(code, nullptr);
}

void fatal(const std::string& message) {
  end(1, &message);
}

void set_end_hook(EndHook hook) {
  end_hook = hook;
}

}  // namespace pc::host
