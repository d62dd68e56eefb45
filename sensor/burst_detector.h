// The sensor's break burst detector, apart from everything else the sensor does, so that its
// rules can be checked against edges alone:
// - A pulse counts when it lasts at least kMinBreakWidth.
// - A pulse that starts less than kBurstGap after the end of the previous one belongs to the
//   same burst; the burst closes kBurstGap after the end of its last pulse.
// - The end of the kBurstPulses-th counting pulse of a burst forces the sensor into the KOVA
//   protocol; later pulses of the same burst do not force it again.
// A repeated edge (a break begun while one is on, or ended while none is) is ignored.
#ifndef SENSOR_BURST_DETECTOR_H
#define SENSOR_BURST_DETECTOR_H

#include "pc/machine/line.h"

namespace sensor {

// A break pulse, judged when it ends.
struct Pulse {
  pc::machine::Nanos start = 0;
  pc::machine::Nanos width = 0;
  bool counted = false;  // long enough to count
  bool forces = false;   // it forces the sensor into the KOVA protocol
};

// A burst, reported when it closes.
struct Burst {
  pc::machine::Nanos start = 0;  // its first pulse's start
  pc::machine::Nanos end = 0;    // its last pulse's end
  int pulses = 0;
  int counted = 0;
  bool forced = false;
};

class BurstDetector {
 public:
  // The line went into break at `t`; false for a repeated edge. The caller closes a burst
  // that is due (close_at() <= t) first.
  bool begin(pc::machine::Nanos t);
  // The break ended at `t`; false for a repeated edge, else `*pulse` is the pulse it ended.
  bool end(pc::machine::Nanos t, Pulse* pulse);
  bool on() const { return on_; }
  // When the burst in progress closes, or kNever while a pulse is on or there is none.
  pc::machine::Nanos close_at() const { return close_at_; }
  // Closes the burst in progress, at close_at().
  Burst close();

 private:
  bool on_ = false;
  pc::machine::Nanos pulse_start_ = 0;
  bool in_burst_ = false;
  pc::machine::Nanos close_at_ = pc::machine::kNever;
  Burst burst_;
};

}  // namespace sensor

#endif
