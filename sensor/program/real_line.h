// Runs the sensor model on real time over an open line: a TCP connection in nullmodem
// framing or as an RFC 2217 server, the master side of a pty, or a serial device.
#ifndef SENSOR_PROGRAM_REAL_LINE_H
#define SENSOR_PROGRAM_REAL_LINE_H

#include <csignal>

#include "pc/machine/line.h"
#include "sensor/sensor.h"

namespace sensor_program {

enum class Transport { kTcp, kRfc2217, kPty, kDevice };

// Nanoseconds on the monotonic clock.
pc::machine::Nanos monotonic_nanos();

// Attaches `model` (power-on) and serves it on `fd` until the peer closes the line, the
// monotonic clock reaches `deadline`, or *stop becomes nonzero. Returns 0 then, or 1 after
// an I/O failure (reported on stderr).
int run_line(int fd, Transport transport, sensor::SensorModel* model, pc::machine::Nanos deadline,
             const volatile std::sig_atomic_t* stop);

}  // namespace sensor_program

#endif
