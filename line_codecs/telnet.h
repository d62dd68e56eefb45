// Telnet (RFC 854) with option negotiation (RFC 855), the carrier of the Com Port Control
// Option (RFC 2217): one parser that the client's and the server's side both stand on. Each
// side describes the options it knows in a table, a row each: what it lets the far end
// turn on, what it turns on for itself when asked, and what it asks for at the start. A
// new option is a row.
#ifndef LINE_CODECS_TELNET_H
#define LINE_CODECS_TELNET_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace line_codecs::telnet {

// Commands (RFC 854).
constexpr std::uint8_t kSe = 240;  // end of subnegotiation
constexpr std::uint8_t kNop = 241;
constexpr std::uint8_t kGa = 249;  // go ahead
constexpr std::uint8_t kSb = 250;  // subnegotiation begins
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kIac = 255;  // interpret as command

// Options.
constexpr std::uint8_t kOptBinary = 0;           // RFC 856
constexpr std::uint8_t kOptEcho = 1;             // RFC 857
constexpr std::uint8_t kOptSuppressGoAhead = 3;  // RFC 858
constexpr std::uint8_t kOptComPort = 44;         // RFC 2217

// The network virtual terminal's bare CR is CR NUL (RFC 854); in BINARY a CR is itself.
constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNul = 0x00;

// One option a side knows. An option without a row is refused both ways.
struct OptionRow {
  std::uint8_t code;
  bool let_them;  // answer their WILL with DO
  bool let_us;    // answer their DO with WILL
  bool ask_them;  // DO at the start
  bool ask_us;    // WILL at the start
};

enum class OptionState { kNo, kYes, kWantYes };

struct TelnetEvent {
  enum Kind : std::uint8_t {
    kNone,
    kData,            // value: a data byte
    kSubnegotiation,  // a whole one, in Parser::subnegotiation()
    kEnabled,         // value: an option the far end turned on, for it or for us
  };
  Kind kind = kNone;
  std::uint8_t value = 0;
};

class Parser {
 public:
  // `rows` outlive the parser.
  Parser(const OptionRow* rows, std::size_t n) : rows_(rows), n_(n) {}

  // A new connection: forgets the last one and appends the side's requests.
  void start(std::vector<std::uint8_t>* out);

  // One byte from the far end. Answers to its negotiation go to *out. Answers only what
  // changes an option's state (never an answer to our own request), so that two sides that
  // ask at once never loop. Once the far end has refused BINARY for what it sends, a NUL
  // behind a CR is the Telnet form of a bare CR and is dropped. A subnegotiation longer
  // than kMaxSubnegotiation is cut there; any command after IAC inside one ends it, as a
  // broken peer's would.
  TelnetEvent feed(std::uint8_t byte, std::vector<std::uint8_t>* out);

  OptionState us(std::uint8_t code) const { return state(code, true); }
  OptionState them(std::uint8_t code) const { return state(code, false); }
  // The body of the last subnegotiation: the option, then its bytes with IAC undoubled.
  const std::uint8_t* subnegotiation() const { return sb_; }
  std::size_t subnegotiation_length() const { return sb_len_; }
  // True between IAC SB and its end.
  bool in_subnegotiation() const { return in_ == In::kSb || in_ == In::kSbIac; }

  // A byte with IAC doubled, as data and subnegotiation values carry it.
  static void data(std::uint8_t byte, std::vector<std::uint8_t>* out);
  // IAC SB option body... IAC SE, with IAC in the body doubled.
  static void subnegotiate(std::uint8_t option, const std::uint8_t* body, std::size_t n,
                           std::vector<std::uint8_t>* out);
  // A data byte for the far end; once we do not send BINARY, a CR goes as CR NUL.
  void write(std::uint8_t byte, std::vector<std::uint8_t>* out) const;

  static constexpr std::size_t kMaxSubnegotiation = 16;

 private:
  static constexpr std::size_t kMaxOptions = 8;
  const OptionRow* row(std::uint8_t code) const;
  OptionState state(std::uint8_t code, bool ours) const;
  OptionState* slot(std::uint8_t code, bool ours);
  TelnetEvent negotiate(std::uint8_t verb, std::uint8_t code, std::vector<std::uint8_t>* out);
  TelnetEvent character(std::uint8_t byte);

  const OptionRow* rows_;
  std::size_t n_;
  OptionState ours_[kMaxOptions] = {}, theirs_[kMaxOptions] = {};
  enum class In { kData, kIac, kVerb, kSb, kSbIac } in_ = In::kData;
  std::uint8_t verb_ = 0;
  std::uint8_t sb_[kMaxSubnegotiation];
  std::size_t sb_len_ = 0;
  bool after_cr_ = false;
};

}  // namespace line_codecs::telnet

#endif
