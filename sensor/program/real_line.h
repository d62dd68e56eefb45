// Runs the sensor model on real time over the lines its peers plug in, one after another: a
// TCP connection in nullmodem framing or as an RFC 2217 server, the master side of a pty, or
// a serial device. The sensor stays powered between peers, as a real one does when its cable
// is unplugged: its time, its state and its EEPROM go on from one peer to the next.
#ifndef SENSOR_PROGRAM_REAL_LINE_H
#define SENSOR_PROGRAM_REAL_LINE_H

#include <csignal>
#include <memory>

#include "pc/machine/line.h"
#include "sensor/sensor.h"

namespace sensor_program {

enum class Transport { kTcp, kRfc2217, kPty, kDevice };

// Nanoseconds on the monotonic clock.
pc::machine::Nanos monotonic_nanos();

class RealLine;

class SensorLine {
 public:
  // How a peer's line ended.
  enum class End { kPeerGone, kStopped, kFailed };

  explicit SensorLine(sensor::SensorModel* model);
  ~SensorLine();

  // Serves the peer on `fd` until the peer closes the line (kPeerGone), the monotonic clock
  // reaches `deadline` or *stop becomes nonzero (kStopped), or an I/O failure (kFailed,
  // reported on stderr). The first peer powers the sensor on. What a peer that goes sent
  // before it went is still taken, up to what the line holds for the sensor's receiver; the
  // rest is dropped with the line.
  End serve(int fd, Transport transport, pc::machine::Nanos deadline,
            const volatile std::sig_atomic_t* stop);
  // Brings the sensor up to now with nothing plugged in: what it sends is lost. Before its
  // EEPROM is read at the end, so that what it did until then counts.
  void run_unplugged();

 private:
  std::unique_ptr<RealLine> line_;
};

}  // namespace sensor_program

#endif
