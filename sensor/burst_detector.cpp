/*
 * Turns the edges of a break signal into measured pulses and groups them into bursts. A rising
 * break suspends the burst's deadline, and its end sets a new one. No timer runs here: the caller
 * watches close_at() and calls close().
 */
#include "sensor/burst_detector.h"

#include "sensor/sensor.h"

namespace sensor {

bool BurstDetector::begin(pc::machine::Nanos t) {
  if (on_)
    return false;
  on_ = true;
  pulse_start_ = t;
  if (!in_burst_) {
    in_burst_ = true;
    burst_ = Burst();
    burst_.start = t;
  }
  close_at_ = pc::machine::kNever;
  return true;
}

bool BurstDetector::end(pc::machine::Nanos t, Pulse* pulse) {
  if (!on_)
    return false;
  on_ = false;
  pulse->start = pulse_start_;
  pulse->width = t - pulse_start_;
  pulse->counted = pulse->width >= kMinBreakWidth;
  // Short pulses never reach the increment, and equality lets only one pulse per burst force.
  pulse->forces = pulse->counted && ++burst_.counted == kBurstPulses;
  burst_.end = t;
  ++burst_.pulses;
  burst_.forced = burst_.forced || pulse->forces;
  close_at_ = t + kBurstGap;
  return true;
}

Burst BurstDetector::close() {
  close_at_ = pc::machine::kNever;
  in_burst_ = false;
  return burst_;
}

}  // namespace sensor
