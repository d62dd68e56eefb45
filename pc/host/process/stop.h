// Requests from outside to stop the program: SIGINT (exit code 2), SIGTERM and SIGHUP
// (exit code 1). A signal only records the request; it is acted on at the next pc call on
// the main line, by the program's stop handler or else by ending the program.
#ifndef PC_HOST_PROCESS_STOP_H
#define PC_HOST_PROCESS_STOP_H

#include <cstdint>

#include "pc/pc.h"

namespace pch {

void install_stop_signals();
// Records a request; safe in a signal handler.
void request_stop(std::int16_t exit_code);
bool stop_pending();
// Readable while a request is pending, for a blocking wait to poll on.
int stop_fd();
// On the main line: gives the terminal back, calls the stop handler, ends the program.
// Nothing while no request is pending or while the handler is already running.
void act_on_stop();
void set_stop_handler(PC_STOP_HANDLER handler);

}  // namespace pch

#endif
