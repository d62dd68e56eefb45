// The address of a serial line carried over TCP: HOST:PORT after its kind's prefix (tcp:,
// rfc2217://, socket://), read the same way by every system's lines.
#ifndef PC_HOST_LINES_NET_ADDRESS_H
#define PC_HOST_LINES_NET_ADDRESS_H

#include <memory>
#include <string>

#include "pc/machine/line.h"

namespace pc::host {

// Splits HOST:PORT at its last colon; a host in brackets ([::1]) loses them. False when a part
// is missing or the port goes on with a path or a query.
bool split_net_address(const std::string& where, std::string* host, std::string* port);

// Whether a line of `kind` (its prefix) can be built for `where`; false with one line in
// *error that names `variable` and what an address is.
bool valid_net_address(const std::string& variable, const std::string& kind,
                       const std::string& where, std::string* error);

// A kind's factory (registry.h) for a system's line class over TCP, which is built from the
// variable and the address and names its prefix kPrefix.
template <typename Line>
std::unique_ptr<pc::machine::LinePeer> make_net_line(const std::string& variable,
                                                     const std::string& address,
                                                     std::string* error) {
  if (!valid_net_address(variable, Line::kPrefix, address, error))
    return nullptr;
  return std::make_unique<Line>(variable, address);
}

}  // namespace pc::host

#endif
