// The station's command line: its own options (--variant, --verify, --list), the loader's
// -b and service options to pass on to every loader, and the lines, each as QUARN_COM1 names
// what is plugged into a port.
#ifndef STATION_STATION_CMDLINE_H
#define STATION_STATION_CMDLINE_H

#include <string>
#include <vector>

namespace station {

struct Settings {
  int variant = 0;      // 1 to 6: which loader build loads the sensors
  bool verify = false;  // each loader reads the image back (~v)
  bool skip_break = false;
  std::vector<std::string> loader_options;  // -b and the service options, in the order given
  std::vector<std::string> lines;
};

enum class Command { kLoad, kList, kHelp, kVersion, kRefused };

// kRefused with one line in *error that says what is wrong.
Command parse_cmdline(int argc, char** argv, Settings* settings, std::string* error);

extern const char kStationHelp[];

}  // namespace station

#endif
