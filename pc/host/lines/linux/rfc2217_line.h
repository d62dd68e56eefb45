// A serial line on a port of a serial device server or ser2net's telnet(rfc2217) port
// (QUARN_COM1=rfc2217://HOST:PORT): Telnet with the Com Port Control Option. The line format
// goes to the server from the divisor and LCR, a break as SET-CONTROL break on and off in
// the stream behind the data written before it, DTR and RTS from MCR; a break the server
// detects reaches the UART as one 0x00 with break and framing error, and its modem-state
// notifications drive the UART's modem inputs.
//
// At the first access the program waits (briefly) for the server's answer to the option,
// so that a port that is not a Telnet port, or that refuses the option while the loader
// needs breaks, ends the run before the first prompt with one line. A reconnect waits for
// the same answer in the background: the line format, DTR, RTS, the breaks and what was kept
// meanwhile go only once the server has taken the option up (nothing of the option before
// it, as Telnet wants), or refused it; such a refusal while breaks are needed, or no answer
// within the same time, fails that reconnect.
#ifndef PC_HOST_LINES_LINUX_RFC2217_LINE_H
#define PC_HOST_LINES_LINUX_RFC2217_LINE_H

#include <string>
#include <vector>

#include "line_codecs/rfc2217_client.h"
#include "pc/host/lines/linux/net_line.h"

namespace pc::host {

class Rfc2217Line final : public NetLine {
 public:
  static constexpr const char* kPrefix = "rfc2217://";
  Rfc2217Line(std::string variable, std::string where);

 private:
  bool connected(int fd, bool first, std::string* error) override;
  bool apply_format(int fd, const pc::machine::LineFormat& format) override;
  bool apply_state(int fd, bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override;
  // While the server has suspended the flow, what waits to be sent stays queued.
  short poll_events() const override;
  ssize_t write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) override;
  // Forgets the server's state with its connection (a suspended flow would keep a new
  // connection from being waited for).
  void close_device(int fd) override;
  void decode(const std::uint8_t* bytes, std::size_t n) override;
  const char* break_doubt() const override {
    return "may not carry a break (ser2net in front of a pty does not)";
  }
  // A server that holds the line (a flow suspended and never resumed, a subnegotiation
  // never ended) is named once it has held it for a while.
  pc::machine::Nanos next_event() const override;
  void on_time(pc::machine::Nanos t) override;
  void watch_stall();

  // Waits for the answer to COM-PORT-OPTION; false with the message when none comes.
  bool await_answer(int fd, std::string* error);
  // Why the server's answer refuses the line (the option refused while breaks are needed), or
  // null.
  const char* refusal() const;

  line_codecs::Rfc2217Client client_;
  std::vector<std::uint8_t> answers_;
  // Since when the server holds the line, and what it holds it with (0 when it does not).
  pc::machine::Nanos stall_since_ = 0;
  int stall_ = 0;
  bool stall_said_ = false;
};

}  // namespace pc::host

#endif
