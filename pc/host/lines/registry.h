// What is plugged into a COM port, from the machine's setup (QUARN_COM1, QUARN_COM2): the
// kinds of line the choice can name. pc/host knows the generic ones (none, a device path,
// tcp:HOST:PORT, rfc2217://HOST:PORT, socket://HOST:PORT); a component above the machine,
// such as the sensor model, plugs in kinds of its own, so that the machine never depends on
// it:
//
//   std::unique_ptr<pc::machine::LinePeer> make_sensor_line(const std::string& variable,
//                                                   const std::string& address,
//                                                   std::string* error);
//   const pc::host::LineKindRegistrar sensor_kind({"sensor:", "sensor", make_sensor_line,
//                                             "sensor, sensor:SCENARIO", kSensorHelp});
//
// A static registrar in a static library is dropped by the linker when nothing else in its
// object file is used: link such a plug file into the program directly (as an object file or
// a whole archive).
#ifndef PC_HOST_LINES_REGISTRY_H
#define PC_HOST_LINES_REGISTRY_H

#include <memory>
#include <string>

#include "pc/machine/line.h"

namespace pc::host {

// Builds the peer for `address`, what follows the kind's prefix in the choice, on the line
// that `variable` (QUARN_COM1 or QUARN_COM2) names. Null, with a one-line message in *error
// (the variable, the cause, the remedy), when the address names nothing it can build.
using LineFactory = std::unique_ptr<pc::machine::LinePeer> (*)(const std::string& variable,
                                                               const std::string& address,
                                                               std::string* error);

struct LineKind {
  const char* prefix;  // a choice that starts with it is of this kind: "tcp:", "sensor:"
  const char* bare;    // or null: a choice that is exactly this, with an empty address
  LineFactory make;
  const char* usage;  // how the kind is written, in the list of known kinds: "tcp:HOST:PORT"
  // Or null: the environment variables the kind reads itself, for the machine's help, one
  // "NAMES\tWHAT\n" each: "QUARN_COM1_X, QUARN_COM2_X\ta file that ...\n".
  const char* help;
};

// Adds a kind, before the machine boots (from a static initialiser, see LineKindRegistrar).
// A kind registered this way is tried before the generic ones.
void register_line_kind(const LineKind& kind);

struct LineKindRegistrar {
  explicit LineKindRegistrar(const LineKind& kind) { register_line_kind(kind); }
};

// Builds what `choice` names for COM`com` (1 or 2) into *peer (null: nothing plugged in);
// `choice` is null when the variable is unset (then the serial device /dev/ttyS0 or
// /dev/ttyS1). False with a one-line message in *error when it names nothing that can be
// built.
bool select_line(int com, const char* choice, std::unique_ptr<pc::machine::LinePeer>* peer,
                 std::string* error);

// How each kind of line is written, for messages and help: "none, sensor, ..., a device path".
std::string known_line_kinds();

// The plugged-in kinds' own environment variables, their help texts one after the other.
std::string line_kinds_help();

}  // namespace pc::host

#endif
