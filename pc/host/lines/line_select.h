// What is plugged into a COM port, from the machine's setup (QUARN_COM1, QUARN_COM2).
#ifndef PC_HOST_LINES_LINE_SELECT_H
#define PC_HOST_LINES_LINE_SELECT_H

#include <memory>
#include <string>

#include "pc/machine/line.h"

namespace sensor {
class SensorModel;
}

namespace pch {

struct Line {
  std::unique_ptr<pcm::LinePeer> peer;    // null: nothing plugged in
  sensor::SensorModel* sensor = nullptr;  // the peer when it is the sensor model
};

// Builds what `choice` names for COM`com` (1 or 2); `choice` is null when the variable is
// unset (then the serial device /dev/ttyS0 or /dev/ttyS1). False with a one-line message in *error
// when it names nothing that can be built.
bool select_line(int com, const char* choice, Line* line, std::string* error);

}  // namespace pch

#endif
