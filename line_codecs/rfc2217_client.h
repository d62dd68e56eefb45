// The client's side of Telnet with the Com Port Control Option (RFC 2217), the way serial
// device servers and ser2net's telnet(rfc2217) ports carry a serial line: data with IAC
// doubled; BINARY both ways and COM-PORT-OPTION negotiated; the line format, break, DTR
// and RTS set by the option's commands; the server's line-state and modem-state
// notifications read. Nothing here waits for an answer: a server answers a command with
// the value it set, or (ser2net on a pty, for modem lines) not at all, and the line goes on
// either way.
#ifndef LINE_CODECS_RFC2217_CLIENT_H
#define LINE_CODECS_RFC2217_CLIENT_H

#include <cstdint>
#include <vector>

#include "line_codecs/event.h"
#include "line_codecs/telnet.h"
#include "pc/machine/line.h"

namespace line_codecs {

// The far end's modem lines, from NOTIFY-MODEMSTATE.
struct ModemInputs {
  bool cts = false, dsr = false, ri = false, dcd = false;
  bool operator==(const ModemInputs& o) const {
    return cts == o.cts && dsr == o.dsr && ri == o.ri && dcd == o.dcd;
  }
};

// What the client tells a server that asks for its signature.
constexpr char kClientSignature[] = "QUARN";

class Rfc2217Client {
 public:
  // The server's answer to COM-PORT-OPTION.
  enum class ComPort { kAsked, kAccepted, kRefused };

  Rfc2217Client();

  // A new connection: forgets the last one and appends the client's opening: its requests
  // (WILL and DO BINARY, WILL COM-PORT-OPTION). Once the server takes the option up, feed()
  // answers with the notifications the client wants (a break, framing and parity errors;
  // every modem line).
  void start(std::vector<std::uint8_t>* out);

  // The line format as SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE; no speed while
  // the divisor is 0 (SET-BAUDRATE 0 would only ask for the server's).
  static void set_format(const pc::machine::LineFormat& format, std::vector<std::uint8_t>* out);
  // SET-CONTROL `value` (rfc2217::kBreakOn, kDtrOff, ...).
  static void set_control(std::uint8_t value, std::vector<std::uint8_t>* out);
  // A data byte for the server; once it has refused BINARY for what we send, a CR goes as
  // CR NUL, the Telnet form of a bare CR.
  void write(std::uint8_t byte, std::vector<std::uint8_t>* out) const { telnet_.write(byte, out); }

  // The UART's line format and line state for this connection's server: nothing once it has
  // refused the option (the port keeps the server's own settings); DTR, RTS and break each
  // only when it differs from what the server was last told since start().
  void line_format(const pc::machine::LineFormat& format, std::vector<std::uint8_t>* out) const;
  void line_state(bool dtr, bool rts, bool break_on, std::vector<std::uint8_t>* out);

  // One byte from the server. Answers to its negotiation and to its request for our
  // signature go to *out. kData for a data byte, with the framing or parity error the server
  // notified just before it in flags; kBreak for a break the server detected; kModem when a
  // notification changed the modem lines (see modem()).
  Event feed(std::uint8_t byte, std::vector<std::uint8_t>* out);

  ComPort comport() const;
  // True from the server's FLOWCONTROL-SUSPEND to its FLOWCONTROL-RESUME: it takes neither
  // data nor commands meanwhile.
  bool suspended() const { return suspended_; }
  // True while the server is inside a subnegotiation it has not ended.
  bool in_subnegotiation() const { return telnet_.in_subnegotiation(); }
  // The modem lines as last notified.
  const ModemInputs& modem() const { return modem_; }

 private:
  // One handler per notification, by its number and the length of its value.
  struct Notification {
    std::uint8_t code;
    std::size_t length;
    Event (Rfc2217Client::*handle)(const std::uint8_t* value, std::vector<std::uint8_t>* out);
  };
  static const Notification kNotifications[];
  Event notification(std::vector<std::uint8_t>* out);
  static void ask_notifications(std::vector<std::uint8_t>* out);
  Event signature_asked(const std::uint8_t* value, std::vector<std::uint8_t>* out);
  Event linestate(const std::uint8_t* value, std::vector<std::uint8_t>* out);
  Event modemstate(const std::uint8_t* value, std::vector<std::uint8_t>* out);
  Event flow_suspended(const std::uint8_t* value, std::vector<std::uint8_t>* out);
  Event flow_resumed(const std::uint8_t* value, std::vector<std::uint8_t>* out);

  telnet::Parser telnet_;
  ModemInputs modem_;
  std::uint8_t pending_flags_ = 0;  // for the next data byte
  // What the server was last told, -1 when nothing yet on this connection.
  int sent_dtr_ = -1, sent_rts_ = -1, sent_break_ = -1;
  bool suspended_ = false;
};

}  // namespace line_codecs

#endif
