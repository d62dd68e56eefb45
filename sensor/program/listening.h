// The TCP end of --listen and --rfc2217: a socket that listens and the connection it takes.
#ifndef SENSOR_PROGRAM_LISTENING_H
#define SENSOR_PROGRAM_LISTENING_H

#include <csignal>
#include <string>

#include "pc/machine/line.h"

namespace sensor_program {

// Listens on host:port, prints the port it got on a line of its own and returns the one
// connection accepted, or -1 (with a line on stderr unless *stop or the deadline ended the
// wait). `where` is the address as the user wrote it.
int accept_tcp(const std::string& where, const std::string& host, const std::string& port,
               pc::machine::Nanos deadline, const volatile std::sig_atomic_t* stop);

}  // namespace sensor_program

#endif
