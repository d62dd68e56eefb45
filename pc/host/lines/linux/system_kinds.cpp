/*
 * Supplies the Linux side of choosing a line: a table that ties each network prefix to its
 * factory, the default device paths, and the fallback that opens a path as a tty.
 */
#include "pc/host/lines/system_kinds.h"

#include "pc/host/lines/linux/rfc2217_line.h"
#include "pc/host/lines/linux/socket_line.h"
#include "pc/host/lines/linux/tcp_line.h"
#include "pc/host/lines/linux/tty_line.h"
#include "pc/host/lines/net_address.h"

namespace pc::host {

const LineKind kSystemKinds[] = {
    {TcpLine::kPrefix, nullptr, make_net_line<TcpLine>, "tcp:HOST:PORT", nullptr},
    {Rfc2217Line::kPrefix, nullptr, make_net_line<Rfc2217Line>, "rfc2217://HOST:PORT", nullptr},
    {SocketLine::kPrefix, nullptr, make_net_line<SocketLine>, "socket://HOST:PORT", nullptr},
};
const std::size_t kSystemKindCount = sizeof kSystemKinds / sizeof kSystemKinds[0];

const char* const kDeviceUsage = "a device path";

const char* default_device(int com) {
  return com == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
}

std::unique_ptr<pc::machine::LinePeer> make_device_line(const std::string& variable,
                                                        const std::string& choice) {
  if (choice.find('/') == std::string::npos)
    return nullptr;
  return std::make_unique<TtyLine>(variable, choice);
}

}  // namespace pc::host
