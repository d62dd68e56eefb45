// The damage a scenario does on the wire: bytes lost or altered on the way in, packets
// altered, noise and unwanted frames, runs and breaks on the way out. The model calls it at
// each point where a real faulty sensor would go wrong; for the working sensor it does
// nothing. What the model itself does differently (its delays, its answers, whether it comes
// up) are plain parameters of the Scenario.
#ifndef SENSOR_FAULT_INJECTION_H
#define SENSOR_FAULT_INJECTION_H

#include <cstdint>
#include <vector>

#include "pc/machine/line.h"
#include "sensor/kova.h"
#include "sensor/record.h"
#include "sensor/scenario.h"
#include "sensor/transmitter.h"

namespace sensor {

class FaultInjector {
 public:
  explicit FaultInjector(const Scenario& s) : s_(s) {}

  // Power-on at `t`: starts the noise.
  void power_on(pc::machine::Nanos t);

  // A byte arrived in the right format: true when it is lost before the deframer sees it.
  bool loses_received();
  // A frame ended, before the sensor acts on it.
  void damage_received(kova::Frame& frame);

  // Right before a packet is queued: what goes on the wire ahead of it.
  void before_send(pc::machine::Nanos t, Record& record, Transmitter& tx);
  // The payload of a packet about to be framed.
  void damage_sent(std::vector<std::uint8_t>& payload);
  // Puts a framed packet on the wire, damaged as the scenario says.
  void queue_sent(pc::machine::Nanos t, const std::vector<std::uint8_t>& wire, Record& record,
                  Transmitter& tx);

  // When noise is next due, or kNever.
  pc::machine::Nanos noise_at() const { return noise_at_; }
  // At noise_at(): a few noise bytes, if nothing else is being sent.
  void noise_due(pc::machine::Nanos t, Record& record, Transmitter& tx);

 private:
  std::uint32_t next_random();  // 16 bits of a linear congruential generator

  const Scenario& s_;
  std::size_t received_ = 0;
  pc::machine::Nanos noise_at_ = pc::machine::kNever;
  std::uint32_t lcg_ = 12345;
};

}  // namespace sensor

#endif
