// The requests from outside to stop or suspend the program, as the system delivers them,
// written once per system behind these declarations (process/linux/ here: signals; another
// system's binding adds a folder of its own beside it) with install_stop_signals and
// request_stop of stop.h. stop.cpp acts on them.
#ifndef PC_HOST_PROCESS_STOP_REQUESTS_H
#define PC_HOST_PROCESS_STOP_REQUESTS_H

#include <cstdint>

#include "pc/host/process/stop.h"

namespace pc::host {

// Called by the binding once it has recorded a request (safe in a signal handler).
inline void note_request() {
  request_noted.store(true, std::memory_order_release);
}

// The exit code of the stop asked for, 0 while none is; whether a suspension waits.
std::int16_t stop_asked();
bool suspension_asked();
// Takes the stop asked for: its exit code (0: none, and none is forgotten), and whatever woke
// a wait for it.
std::int16_t take_stop_request();
// Stops the process as a suspension from outside does, and returns once it goes on; the
// suspension asked for is forgotten before.
void suspend_process();

}  // namespace pc::host

#endif
