// The tty ends of quarn-sensor: a pty it creates (--pty) and a serial device (--device).
#ifndef SENSOR_PROGRAM_TERMINALS_H
#define SENSOR_PROGRAM_TERMINALS_H

#include <csignal>
#include <string>

#include "pc/machine/line.h"

namespace sensor_program {

// Creates a pty, prints its slave's path and returns the master, or -1 with a line on stderr.
int create_pty();
// Waits until someone has the pty's slave open: true then, false when *stop or the deadline
// ended the wait.
bool wait_for_pty_user(int master, pc::machine::Nanos deadline,
                       const volatile std::sig_atomic_t* stop);

// Opens the serial device at `path` for the sensor alone (flock), 9600 baud 8O1 raw, with
// errors and breaks marked in the stream (PARMRK); -1 with a line on stderr when it cannot.
int open_device(const std::string& path);

}  // namespace sensor_program

#endif
