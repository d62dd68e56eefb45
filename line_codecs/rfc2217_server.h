// The server's side of a Telnet connection with the Com Port Control Option (RFC 2217), as a
// serial device server offers a port: the client's data with IAC undoubled, its option
// negotiation answered, its port commands (speed, data size, parity, stop size, break,
// DTR, RTS) applied to the line this server stands for and acknowledged with the value
// set, and the line's own conditions (a break, framing and parity errors, the modem lines)
// notified as the client's masks ask.
#ifndef LINE_CODECS_RFC2217_SERVER_H
#define LINE_CODECS_RFC2217_SERVER_H

#include <cstdint>
#include <vector>

#include "line_codecs/event.h"
#include "line_codecs/telnet.h"
#include "pc/machine/line.h"

namespace line_codecs {

// What the server tells a client that asks for its signature.
constexpr char kServerSignature[] = "quarn-sensor";

class Rfc2217Server {
 public:
  Rfc2217Server();

  // The server's own requests at connect (BINARY both ways).
  void start(std::vector<std::uint8_t>* out);

  // One byte from the client. Answers go to *out. A data byte comes back as kData (once the
  // client has refused to send BINARY, a NUL behind a CR is the Telnet form of a bare CR and
  // is dropped); a changed DTR, RTS or break as kState with the bits of the nullmodem state
  // (kNullmodemRts, kNullmodemDtr, kNullmodemBreak); a changed line format as kFormat (see
  // format()); PURGE-DATA of what goes to the line as kPurge.
  Event feed(std::uint8_t byte, std::vector<std::uint8_t>* out);

  // The line format the client set; until it sets one, the port's default, 9600 8N1.
  const pc::machine::LineFormat& format() const { return format_; }

  // A character from the line to the client, with the pc::machine::RxFlag conditions it
  // carries: a break or an error is notified before it when the client's line-state mask
  // asks for it; a break itself carries no data. Once the client has refused BINARY for what
  // we send, a CR goes as CR NUL. While the client has suspended the flow, this and the
  // answers to its commands are held (up to kMaxHeld bytes, past which they are lost, as in
  // a port's full buffer) and go out when it resumes.
  void send(std::uint8_t byte, std::uint8_t flags, std::vector<std::uint8_t>* out);

 private:
  // One handler per command; `length` is that of its value, or kAnyLength.
  static constexpr std::size_t kAnyLength = ~std::size_t{0};
  struct Command {
    std::uint8_t code;
    std::size_t length;
    Event (Rfc2217Server::*handle)(const std::uint8_t* value, std::size_t n,
                                   std::vector<std::uint8_t>* out);
  };
  static const Command kCommands[];
  Event command(std::vector<std::uint8_t>* out);
  Event signature(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event set_baudrate(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event set_datasize(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event set_parity(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event set_stopsize(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event set_control(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event poll_linestate(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event poll_modemstate(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event suspend(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event resume(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event set_mask(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);
  Event purge(const std::uint8_t* v, std::size_t n, std::vector<std::uint8_t>* out);

  void reply(std::uint8_t cmd, const std::uint8_t* value, std::size_t n,
             std::vector<std::uint8_t>* out);
  void notify_modem(std::vector<std::uint8_t>* out);
  // Puts `bytes` for the client in *out, or with the held ones while suspended.
  void emit(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* out);

  telnet::Parser telnet_;
  std::uint8_t cmd_ = 0;  // the command being handled
  pc::machine::LineFormat format_{9600, 8, 'N', 1};
  std::uint8_t stop_size_ = 1;       // the SET-STOPSIZE value behind format_.stop_bits
  std::uint8_t control_ = 0;         // DTR, RTS and break in the nullmodem state bits
  std::uint8_t linestate_mask_ = 0;  // RFC 2217's defaults
  std::uint8_t modemstate_mask_ = 0xFF;
  bool suspended_ = false;
  static constexpr std::size_t kMaxHeld = 64 * 1024;
  std::vector<std::uint8_t> held_;
};

}  // namespace line_codecs

#endif
