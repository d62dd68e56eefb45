// The stop requests of Linux: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGTSTP record them (see
// stop.h), and a pipe wakes the waits that poll for them.
#include "pc/host/process/linux/stop_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "pc/host/process/console.h"
#include "pc/host/process/stop.h"
#include "pc/host/process/stop_requests.h"

namespace pc::host {

namespace {

volatile sig_atomic_t pending_code = 0;
volatile sig_atomic_t quit_asked = 0;     // the stop came by QUIT: the end is by QUIT too
volatile sig_atomic_t suspend_asked = 0;  // a TSTP waits for the main line
int wake_pipe[2] = {-1, -1};

void make_pipe() {
  if (wake_pipe[0] >= 0)
    return;
  if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
    wake_pipe[0] = wake_pipe[1] = -1;
}

// A crash still gives the terminal back, then ends the program as the signal would.
void on_fatal_signal(int signal_number) {
  console_restore();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void wake() {
  if (wake_pipe[1] >= 0) {
    char c = 1;
    ssize_t n = write(wake_pipe[1], &c, 1);
    (void)n;  // a full pipe is already readable
  }
}

void on_signal(int signal_number) {
  int saved = errno;
  switch (signal_number) {
    case SIGQUIT:
      // A second Ctrl-\ does not wait for the shut-down.
      if (quit_asked)
        on_fatal_signal(signal_number);
      quit_asked = 1;
      request_stop(1);
      break;
    case SIGTSTP:
      suspend_asked = 1;
      note_request();
      wake();
      break;
    default:
      request_stop(signal_number == SIGINT ? 2 : 1);
  }
  errno = saved;
}

// After the shut-down, a stop asked for by QUIT ends the program by QUIT (registered before
// the shut-down, so it runs after it).
void end_by_quit() {
  if (!quit_asked)
    return;
  std::fflush(nullptr);
  signal(SIGQUIT, SIG_DFL);
  raise(SIGQUIT);
}

}  // namespace

void install_stop_signals() {
  make_pipe();
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
    sigaction(s, &action, nullptr);
  action.sa_handler = on_fatal_signal;
  for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    sigaction(s, &action, nullptr);
  static bool registered = false;
  if (!registered)
    std::atexit(end_by_quit);
  registered = true;
}

void request_stop(std::int16_t exit_code) {
  int saved = errno;
  pending_code = exit_code;
  note_request();
  wake();
  errno = saved;
}

int stop_fd() {
  make_pipe();
  return wake_pipe[0];
}

std::int16_t stop_asked() {
  return static_cast<std::int16_t>(pending_code);
}

bool suspension_asked() {
  return suspend_asked != 0;
}

std::int16_t take_stop_request() {
  // Drained first: a request that comes after this wakes the next wait.
  char drain[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], drain, sizeof drain) > 0) {
  }
  std::int16_t code = static_cast<std::int16_t>(pending_code);
  if (code != 0)
    pending_code = 0;
  return code;
}

// Stopped as TSTP stops; on CONT the program goes on where it was.
void suspend_process() {
  suspend_asked = 0;
  std::fflush(nullptr);
  struct sigaction dfl = {}, ours;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace pc::host
