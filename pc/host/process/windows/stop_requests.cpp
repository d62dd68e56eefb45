// The requests to stop the program on Windows: Ctrl-C and Ctrl-Break (exit code 2), and the
// console window closed, a log-off or a shut-down (exit code 1), through the console control
// handler, which Windows runs on a thread of its own. The handler only records the request and
// sets the stop event, which every blocking wait of the machine waits on beside its own
// object; stop.cpp acts on it on the main line. Windows suspends no console program the way
// Ctrl-Z does on Linux: no suspension is ever asked.
#include "pc/host/process/stop_requests.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "pc/host/process/stop.h"
#include "pc/host/process/windows/stop_event.h"

namespace pc::host {

namespace {

std::atomic<int> pending_code{0};
// Set once the program has ended: the handler of a closing console waits for it, since
// Windows ends the process as soon as that handler returns.
HANDLE ended = nullptr;

BOOL WINAPI on_control(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      request_stop(2);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      request_stop(1);
      // Windows gives a closing console about five seconds.
      WaitForSingleObject(ended, 4500);
      return TRUE;
    default:
      return FALSE;
  }
}

void mark_ended() {
  SetEvent(ended);
}

}  // namespace

void install_stop_signals() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Before the boot registers its shut-down, so that this runs after it.
  std::atexit(mark_ended);
  pc::windows::stop_event();
  SetConsoleCtrlHandler(on_control, TRUE);
}

void request_stop(std::int16_t exit_code) {
  pending_code = exit_code;
  note_request();
  SetEvent(pc::windows::stop_event());
}

std::int16_t stop_asked() {
  return static_cast<std::int16_t>(pending_code.load());
}

bool suspension_asked() {
  return false;
}

std::int16_t take_stop_request() {
  ResetEvent(pc::windows::stop_event());
  return static_cast<std::int16_t>(pending_code.exchange(0));
}

void suspend_process() {}

}  // namespace pc::host

namespace pc::windows {

HANDLE stop_event() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace pc::windows
