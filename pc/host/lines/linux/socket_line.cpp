/*
 * Passes bytes unchanged between a TCP connection and the UART. open_device() turns the line down
 * before any lookup or connect if breaks are needed, and leaves everything else about the
 * connection to NetLine.
 */
#include "pc/host/lines/linux/socket_line.h"

namespace pc::host {

SocketLine::SocketLine(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, std::move(where),
              "ser2net with a raw accepter tcp,PORT") {}

int SocketLine::open_device(bool first, std::string* error) {
  // Asked at the first access only; a reconnect goes straight to NetLine.
  if (first && breaks_needed()) {
    *error = subject() + " is raw TCP and carries no break, which forces the sensor into " +
             "its binary protocol; run with -b if it is in that protocol already, or use an " +
             "RFC 2217 port (rfc2217://HOST:PORT)";
    return -1;
  }
  return NetLine::open_device(first, error);
}

void SocketLine::decode(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    received({bytes[i], 0});
}

}  // namespace pc::host
