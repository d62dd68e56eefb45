// The client's side of Telnet with the Com Port Control Option (RFC 2217), the way serial
// device servers and ser2net's telnet(rfc2217) ports carry a serial line: data with IAC
// doubled; BINARY both ways and COM-PORT-OPTION negotiated; the line format, break, DTR
// and RTS set by the option's commands; the server's line-state and modem-state
// notifications read. Nothing here waits for an answer: a server answers a command with
// the value it set, or (ser2net on a pty, for modem lines) not at all, and the line goes on
// either way.
#ifndef PC_HOST_LINES_RFC2217_FRAMING_H
#define PC_HOST_LINES_RFC2217_FRAMING_H

#include <cstdint>
#include <vector>

#include "pc/host/lines/line_framing.h"
#include "pc/machine/line.h"

namespace pc::host {

// SET-CONTROL values that the line sends.
constexpr std::uint8_t kComPortBreakOn = 5;
constexpr std::uint8_t kComPortBreakOff = 6;
constexpr std::uint8_t kComPortDtrOn = 8;
constexpr std::uint8_t kComPortDtrOff = 9;
constexpr std::uint8_t kComPortRtsOn = 11;
constexpr std::uint8_t kComPortRtsOff = 12;

// The far end's modem lines, from NOTIFY-MODEMSTATE.
struct ModemInputs {
  bool cts = false, dsr = false, ri = false, dcd = false;
  bool operator==(const ModemInputs& o) const {
    return cts == o.cts && dsr == o.dsr && ri == o.ri && dcd == o.dcd;
  }
};

class Rfc2217Client {
 public:
  // The server's answer to COM-PORT-OPTION.
  enum class ComPort { kAsked, kAccepted, kRefused };

  // A new connection: forgets the last one and appends the client's opening: its requests
  // (WILL and DO BINARY, WILL COM-PORT-OPTION) and the notifications it wants (a break,
  // framing and parity errors; every modem line).
  void start(std::vector<std::uint8_t>* out);

  // The line format as SET-BAUDRATE, SET-DATASIZE, SET-PARITY, SET-STOPSIZE; no speed while
  // the divisor is 0 (SET-BAUDRATE 0 would only ask for the server's).
  static void set_format(const pc::machine::LineFormat& format, std::vector<std::uint8_t>* out);
  static void set_control(std::uint8_t value, std::vector<std::uint8_t>* out);
  // A byte with IAC doubled, as data and command values carry it.
  static void data(std::uint8_t byte, std::vector<std::uint8_t>* out);
  // A data byte for the server; once it has refused BINARY for what we send, a CR goes as
  // CR NUL, the Telnet form of a bare CR.
  void write(std::uint8_t byte, std::vector<std::uint8_t>* out) const;

  // One byte from the server. Answers to its negotiation and to its request for our
  // signature go to *out. True with *c set when the byte completes a character for the
  // UART: a data byte (with a framing or parity error the server notified just before it),
  // or a break the server detected, which a receiver reads as one 0x00 with break and
  // framing error. Once the server has refused to send BINARY, a NUL behind a CR is the
  // Telnet form of a bare CR and is dropped.
  bool feed(std::uint8_t byte, std::vector<std::uint8_t>* out, RxChar* c);

  ComPort comport() const { return comport_; }
  // True from the server's FLOWCONTROL-SUSPEND to its FLOWCONTROL-RESUME: it takes neither
  // data nor commands meanwhile.
  bool suspended() const { return suspended_; }
  // The modem lines as last notified.
  const ModemInputs& modem() const { return modem_; }
  // True once after a notification that changed them.
  bool take_modem_change() {
    bool changed = modem_changed_;
    modem_changed_ = false;
    return changed;
  }

 private:
  enum class Option { kNo, kYes, kWantYes };
  struct Side {
    Option binary = Option::kNo, sga = Option::kNo, comport = Option::kNo;
  };
  static Option* option(Side* side, std::uint8_t code);
  void negotiate(std::uint8_t verb, std::uint8_t code, std::vector<std::uint8_t>* out);
  bool notification(std::vector<std::uint8_t>* out, RxChar* c);
  bool character(std::uint8_t byte, RxChar* c);

  enum class State { kData, kIac, kVerb, kSb, kSbIac } state_ = State::kData;
  std::uint8_t verb_ = 0;
  // A subnegotiation longer than any of the option's is cut there.
  static constexpr std::size_t kMaxSb = 16;
  std::uint8_t sb_[kMaxSb];
  std::size_t sb_len_ = 0;
  Side us_, them_;
  ComPort comport_ = ComPort::kAsked;
  ModemInputs modem_;
  bool modem_changed_ = false;
  std::uint8_t pending_flags_ = 0;  // for the next data byte
  bool after_cr_ = false;
  bool suspended_ = false;
};

}  // namespace pc::host

#endif
