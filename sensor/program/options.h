// quarn-sensor's command line: which line it serves, the sensor's behaviour and files, and
// when it ends.
#ifndef SENSOR_PROGRAM_OPTIONS_H
#define SENSOR_PROGRAM_OPTIONS_H

#include <string>

#include "pc/machine/line.h"

namespace sensor_program {

extern const char kUsage[];

struct Options {
  std::string listen;  // the option as written, for messages
  std::string host;    // "" for every interface
  std::string port;
  bool rfc2217 = false;
  bool pty = false;
  std::string device;
  std::string scenario;
  std::string record;
  std::string eeprom;
  pc::machine::Nanos deadline = pc::machine::kNever;  // on the monotonic clock
  unsigned clients = 0;  // peers to serve before it ends; 0 for no bound
  bool list_scenarios = false;
  bool help = false;
  bool version = false;
};

// Reads the command line into *o, `start` being the program's start on the monotonic clock.
// Returns -1 when the program goes on, else the exit code after the message it printed (2 for
// a command line that is wrong, 1 for a number or a path it cannot use).
int read_options(int argc, char** argv, pc::machine::Nanos start, Options* o);

// One line on stderr, with the usage; exit code 2.
int usage_error(const std::string& msg);

}  // namespace sensor_program

#endif
