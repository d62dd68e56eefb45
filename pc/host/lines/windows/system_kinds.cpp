// The kinds of line of the Windows binding: tcp:, rfc2217:// and socket:// on Winsock, and
// the COM ports.
#include "pc/host/lines/system_kinds.h"

#include "pc/host/lines/net_address.h"
#include "pc/host/lines/windows/com_line.h"
#include "pc/host/lines/windows/net_lines.h"

namespace pc::host {

// Each row takes its prefix from the class that also hands it to NetLine for messages, so the two
// cannot differ.
const LineKind kSystemKinds[] = {
    {pc::windows::TcpLine::kPrefix, nullptr, make_net_line<pc::windows::TcpLine>, "tcp:HOST:PORT",
     nullptr},
    {pc::windows::Rfc2217Line::kPrefix, nullptr, make_net_line<pc::windows::Rfc2217Line>,
     "rfc2217://HOST:PORT", nullptr},
    {pc::windows::SocketLine::kPrefix, nullptr, make_net_line<pc::windows::SocketLine>,
     "socket://HOST:PORT", nullptr},
};
// Follows the table: three rows give 3.
const std::size_t kSystemKindCount = sizeof kSystemKinds / sizeof kSystemKinds[0];

// Shown to the user with single escapes undone, as \\.\COM10.
const char* const kDeviceUsage = "a COM port (COM3, \\\\.\\COM10)";

// Any number other than 1 gives COM2.
const char* default_device(int com) {
  return com == 1 ? "COM1" : "COM2";
}

// Null means that the choice names no COM port. Nothing is opened here; that waits for
// WinLine::open_at_first_access().
std::unique_ptr<pc::machine::LinePeer> make_device_line(const std::string& variable,
                                                        const std::string& choice) {
  if (!pc::windows::ComLine::names_port(choice))
    return nullptr;
  return std::make_unique<pc::windows::ComLine>(variable, choice);
}

}  // namespace pc::host
