// The server's side of a Telnet connection with the Com Port Control Option (RFC 2217), as a
// serial device server offers a port: the client's data with IAC undoubled, its option
// negotiation answered, its port commands (speed, data size, parity, stop size, break,
// DTR, RTS) applied to the line this server stands for and acknowledged with the value
// set, and the line's own conditions (a break, framing and parity errors, the modem lines)
// notified as the client's masks ask.
#ifndef SENSOR_PROGRAM_RFC2217_SERVER_H
#define SENSOR_PROGRAM_RFC2217_SERVER_H

#include <cstdint>
#include <vector>

#include "pc/machine/line.h"
#include "sensor/program/line_codec.h"

namespace sensor_program {

namespace telnet {
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNul = 0x00;
}  // namespace telnet

// Client commands of the Com Port Control Option; the server answers each with the same
// number plus kServerReply (but the flow-control pair, which has no answer).
namespace comport {
constexpr std::uint8_t kSignature = 0;
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLinestate = 6;
constexpr std::uint8_t kNotifyModemstate = 7;
constexpr std::uint8_t kFlowcontrolSuspend = 8;
constexpr std::uint8_t kFlowcontrolResume = 9;
constexpr std::uint8_t kSetLinestateMask = 10;
constexpr std::uint8_t kSetModemstateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerReply = 100;

// SET-CONTROL values.
constexpr std::uint8_t kBreakRequest = 4;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrRequest = 7;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsRequest = 10;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;

// NOTIFY-LINESTATE bits.
constexpr std::uint8_t kLineBreak = 0x10;
constexpr std::uint8_t kLineFramingError = 0x08;
constexpr std::uint8_t kLineParityError = 0x04;

// NOTIFY-MODEMSTATE bits.
constexpr std::uint8_t kModemDcd = 0x80;
constexpr std::uint8_t kModemDsr = 0x20;
constexpr std::uint8_t kModemCts = 0x10;
}  // namespace comport

class Rfc2217Server {
 public:
  // The server's own requests at connect (BINARY both ways).
  void start(std::vector<std::uint8_t>* out);

  // One byte from the client. Answers go to *out. A data byte comes back as kData (once the
  // client has refused to send BINARY, a NUL behind a CR is the Telnet form of a bare CR and
  // is dropped); a changed DTR, RTS or break as kState with the bits of the nullmodem state
  // (kStateRtsCts, kStateDtrDsr, kStateBreak); a changed line format as kFormat (see
  // format()); PURGE-DATA of what goes to the line as kPurge.
  LineEvent feed(std::uint8_t byte, std::vector<std::uint8_t>* out);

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
  enum class Option { kNo, kYes, kWantYes };
  struct Side {
    Option binary = Option::kNo, sga = Option::kNo, comport = Option::kNo;
  };
  static Option* option(Side* side, std::uint8_t code);
  void negotiate(std::uint8_t verb, std::uint8_t code, std::vector<std::uint8_t>* out);
  LineEvent command(std::vector<std::uint8_t>* out);
  LineEvent data(std::uint8_t byte);
  void reply(std::uint8_t cmd, const std::uint8_t* value, std::size_t n,
             std::vector<std::uint8_t>* out);
  void notify_modem(std::vector<std::uint8_t>* out);
  // Puts `bytes` for the client in *out, or with the held ones while suspended.
  void emit(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* out);

  enum class State { kData, kIac, kVerb, kSb, kSbIac } state_ = State::kData;
  std::uint8_t verb_ = 0;
  // A subnegotiation longer than any command of the option is cut there.
  static constexpr std::size_t kMaxSb = 16;
  std::vector<std::uint8_t> sb_;
  Side us_, them_;
  pc::machine::LineFormat format_{9600, 8, 'N', 1};
  std::uint8_t control_ = 0;         // DTR, RTS and break in the nullmodem state bits
  std::uint8_t linestate_mask_ = 0;  // RFC 2217's defaults
  std::uint8_t modemstate_mask_ = 0xFF;
  bool after_cr_ = false;
  bool suspended_ = false;
  static constexpr std::size_t kMaxHeld = 64 * 1024;
  std::vector<std::uint8_t> held_;
};

// What the server tells a client that asks for its signature.
constexpr char kSignatureText[] = "quarn-sensor";

// Appends one data byte for a Telnet stream (IAC doubled).
void telnet_data(std::uint8_t byte, std::vector<std::uint8_t>* out);

}  // namespace sensor_program

#endif
