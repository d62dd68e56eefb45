// The ends of the program. Requests from outside to stop it: SIGINT (exit code 2), SIGTERM
// and SIGHUP (exit code 1), SIGQUIT (the same shut-down as TERM, then the end by QUIT, with
// its core, as users of Ctrl-\ expect); a signal only records the request, which is acted on
// at the next pc call on the main line, by the program's stop handler or else by ending the
// program. Every end, wanted or not, leaves through end_program. SIGTSTP (Ctrl-Z) is acted
// on at the same place: a held break dropped, the terminal given back, the process stopped;
// on SIGCONT the terminal is taken again and the program goes on.
#ifndef PC_HOST_PROCESS_STOP_H
#define PC_HOST_PROCESS_STOP_H

#include <atomic>
#include <cstdint>
#include <string>

#include "pc/pc.h"

namespace pc::host {

void install_stop_signals();
// Records a request; safe in a signal handler.
void request_stop(std::int16_t exit_code);
// Set whenever a stop or a suspension is asked for (by a signal handler, or by another thread),
// cleared on the main line before it takes the requests: the check on every pc call is this
// one read while nothing is asked.
extern std::atomic<bool> request_noted;
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");
// What stop_pending says once the flag is set: the requests themselves.
bool request_waits();
// A stop or a suspension waits for the main line.
inline bool stop_pending() {
  return request_noted.load(std::memory_order_acquire) && request_waits();
}
// On the main line: suspends the program when TSTP asked for it; for a stop, gives the
// terminal back, calls the stop handler, ends the program. Nothing while no request is
// pending or while the handler is already running.
void act_on_stop();
void set_stop_handler(PC_STOP_HANDLER handler);
// Run on the main line before the process stops for TSTP: lets go what must not stay held
// while it is stopped (a line in break). Set by the machine's boot.
void set_before_suspend(void (*hook)());

// The one way out: gives the terminal back and ends the program with `code`; what boot
// registered (the transmitters finish, the lines have their last word) runs on the way.
[[noreturn]] void end_program(int code);
// A failure the program cannot go on from (a setup that cannot be built, a device that
// cannot be opened): `message`, one line that names the thing, the cause and the remedy,
// on standard error, then the end with exit code 1.
[[noreturn]] void fatal(const std::string& message);

// For a program run inside a test (set through pc::testing only): called at the end, once the
// terminal is given back, with the exit code and the failure's message (empty for an end that
// is no failure), instead of the message on standard error and the end of the process. It
// must not return.
using EndHook = void (*)(int code, const std::string& message);
void set_end_hook(EndHook hook);

}  // namespace pc::host

#endif
