// A model of the GPS sensor's side of the serial line. It shares no code with the loader:
// it speaks the KOVA protocol from its own reading of it, so that each checks the other.
// The machine's host layer creates one behind QUARN_COM1=sensor[:SCENARIO]; the standalone
// sensor program runs the same model on a real line.
#ifndef SENSOR_SENSOR_H
#define SENSOR_SENSOR_H

#include <memory>
#include <string>
#include <vector>

#include "pc/machine/line.h"

namespace sensor {

class SensorModel : public pcm::LinePeer {
 public:
  // What the sensor saw and did, in order, as text lines with times: frames received,
  // break pulses with start and width, reports sent, images stored, restarts.
  virtual std::string record_text() const = 0;
  // Writes record_text() to `path`; false (with errno set) when the file cannot be written.
  virtual bool write_record(const std::string& path) const = 0;
};

// Creates a sensor running `scenario` ("" or "default" for a working sensor). Returns null
// and sets *error for an unknown scenario.
std::unique_ptr<SensorModel> make_sensor(const std::string& scenario, std::string* error);

// The scenario names, each with a one-line description.
std::vector<std::pair<std::string, std::string>> scenarios();

}  // namespace sensor

#endif
