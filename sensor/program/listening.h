// The TCP end of --listen and --rfc2217: a socket that listens, and the connections it
// takes one after another.
#ifndef SENSOR_PROGRAM_LISTENING_H
#define SENSOR_PROGRAM_LISTENING_H

#include <csignal>
#include <string>

#include "pc/machine/line.h"

namespace sensor_program {

// Listens on host:port and prints the port it got on a line of its own; returns the
// listening socket, or -1 with a line on stderr. `where` is the address as the user wrote it.
int listen_tcp(const std::string& where, const std::string& host, const std::string& port);

// Waits for the next connection on `listening` and returns it, or -1 (with a line on stderr
// unless *stop or the deadline ended the wait).
int accept_peer(int listening, const std::string& where, pc::machine::Nanos deadline,
                const volatile std::sig_atomic_t* stop);

}  // namespace sensor_program

#endif
