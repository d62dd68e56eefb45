// A raw TCP connection as a serial line (QUARN_COM1=socket://HOST:PORT), as ser2net's raw
// ports and device servers in TCP mode offer one: bytes only, nothing in band. The line
// format is the server's own, and a break cannot be carried, so a program that needs breaks
// is refused at the first access with one line that names the remedy.
#ifndef PC_HOST_LINES_LINUX_SOCKET_LINE_H
#define PC_HOST_LINES_LINUX_SOCKET_LINE_H

#include <string>

#include "pc/host/lines/linux/net_line.h"

namespace pc::host {

class SocketLine final : public NetLine {
 public:
  static constexpr const char* kPrefix = "socket://";
  SocketLine(std::string variable, std::string where);

 private:
  int open_device(bool first, std::string* error) override;
  bool apply_format(int, const pc::machine::LineFormat&) override { return true; }
  bool apply_state(int, bool, bool, bool) override { return true; }
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override { out->push_back(byte); }
  void decode(const std::uint8_t* bytes, std::size_t n) override;
};

}  // namespace pc::host

#endif
