// The behaviours the sensor model can be given: the working sensor and its faults.
#ifndef SENSOR_SCENARIO_H
#define SENSOR_SCENARIO_H

#include <cstddef>

#include "pc/machine/line.h"

namespace sensor {

enum class SetAnswer {
  kCheck,   // accept a sound set packet, reject any other
  kReject,  // reject every set packet
  kNone,    // answer no set packet
};

struct Scenario {
  const char* name;
  const char* description;
  bool present = true;                 // false: nothing is on the line
  bool starts_binary = false;          // in the KOVA protocol from power-on
  pc::machine::Nanos boot_delay = 0;   // from the last break pulse or the reset command
  pc::machine::Nanos write_delay = 0;  // from a set packet to its answer
  SetAnswer set_answer = SetAnswer::kCheck;
  int boots_allowed = 0;          // >0: after that many forced restarts it never comes up
  bool noise = false;             // noise bytes between frames
  bool corrupt_rx = false;        // flips a bit of the 21st payload byte of each frame received
  std::size_t drop_rx_every = 0;  // >0: loses every Nth byte received
  bool drop_tx = false;           // drops the middle payload byte of each packet sent
  bool cut_before = false;        // a frame cut short before each packet sent
  bool long_before = false;       // an over-long frame before each packet sent
  bool storm_before = false;      // a run of DLE bytes before each packet sent
  bool break_before = false;      // a break before each packet sent
  bool stores_wrong = false;      // stores an accepted set packet with one image byte changed
  bool answers_read = true;       // false: never answers a read request
  bool garble_verdict = false;    // a verdict's sub-id arrives with bit 0 flipped, parity error
};

// The scenario called `name`, or null.
const Scenario* find_scenario(const char* name);
// All scenarios, the working sensor first; `count` receives their number.
const Scenario* all_scenarios(std::size_t* count);

}  // namespace sensor

#endif
