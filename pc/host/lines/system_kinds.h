// The kinds of line that a binding of the host machine offers on its own system, for the
// registry (registry.h): the generic ones (tcp:, rfc2217://, socket://), tried after the
// plugged-in kinds, and the serial devices, the last resort. The Linux binding's are in
// system_kinds.cpp; another binding supplies its own.
#ifndef PC_HOST_LINES_SYSTEM_KINDS_H
#define PC_HOST_LINES_SYSTEM_KINDS_H

#include <cstddef>
#include <memory>
#include <string>

#include "pc/host/lines/registry.h"

namespace pc::host {

extern const LineKind kSystemKinds[];
extern const std::size_t kSystemKindCount;

// How a serial device is written, at the end of the list of known kinds: "a device path".
extern const char* const kDeviceUsage;
// The serial device behind COM`com` (1 or 2) when its variable is unset: "/dev/ttyS0".
const char* default_device(int com);
// A line on the serial device that `choice` names, or null when it names none.
std::unique_ptr<pc::machine::LinePeer> make_device_line(const std::string& variable,
                                                        const std::string& choice);

}  // namespace pc::host

#endif
