// A serial line carried over TCP in the nullmodem framing (QUARN_COM1=tcp:HOST:PORT), the
// program connecting to HOST:PORT: a data byte as itself, 0xFF as FF FF; FF b a line-state
// message, sent at connect and on every change of RTS, DTR or break. A break from the far
// side reaches the UART as one 0x00 with break and framing error. A far end that speaks
// Telnet instead (an RFC 2217 or Telnet port) is recognised by its commands and named, once,
// with the remedy.
#ifndef PC_HOST_LINES_LINUX_TCP_LINE_H
#define PC_HOST_LINES_LINUX_TCP_LINE_H

#include <string>

#include "pc/host/lines/linux/net_line.h"

namespace pc::host {

class TcpLine final : public NetLine {
 public:
  static constexpr const char* kPrefix = "tcp:";
  TcpLine(std::string variable, std::string where);

 private:
  bool connected(int fd, bool first, std::string* error) override;
  bool apply_format(int, const pc::machine::LineFormat&) override { return true; }
  bool apply_state(int fd, bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override;
  void decode(const std::uint8_t* bytes, std::size_t n) override;

  NullmodemReceiver receiver_;
  bool told_telnet_ = false;
};

}  // namespace pc::host

#endif
