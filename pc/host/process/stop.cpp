#include "pc/host/process/stop.h"

#include <cstdio>
#include <cstdlib>

#include "pc/host/process/console.h"
#include "pc/host/process/stop_requests.h"

namespace pc::host {

namespace {

PC_STOP_HANDLER stop_handler = nullptr;
bool acting = false;
EndHook end_hook = nullptr;
void (*before_suspend)() = nullptr;

// Ctrl-Z: the line out of break and the terminal given back, then stopped as TSTP stops; on
// CONT the terminal is taken again and the program goes on where it was (its timeouts, on
// real time, have run meanwhile).
void suspend() {
  if (before_suspend)
    before_suspend();
  console_give_back();
  suspend_process();
  console_take_again();
}

}  // namespace

std::atomic<bool> request_noted{false};

bool request_waits() {
  return (stop_asked() != 0 || suspension_asked()) && !acting;
}

void act_on_stop() {
  if (!stop_pending())
    return;
  // Cleared before the requests are read and taken: one asked for from here on notes itself
  // again.
  request_noted.exchange(false, std::memory_order_acq_rel);
  if (suspension_asked())
    suspend();
  std::int16_t code = take_stop_request();
  if (code == 0)
    return;
  acting = true;
  console_restore();
  if (stop_handler)
    stop_handler(code);
  end_program(code);
}

void set_stop_handler(PC_STOP_HANDLER handler) {
  stop_handler = handler;
}

void set_before_suspend(void (*hook)()) {
  before_suspend = hook;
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
