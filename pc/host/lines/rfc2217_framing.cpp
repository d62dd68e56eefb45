/*
 * Translates between a serial line and the Telnet byte stream of an RFC 2217 server, without
 * touching a socket: whatever has to be sent is appended to the caller's vector. start comes first
 * on each connection, since it resets all state and records which options were requested. From
 * then on feed takes the server's bytes one at a time and passes them to negotiate, notification
 * or character. The option states that negotiate keeps decide how write and character treat a CR,
 * and errors that notification reads wait in pending_flags_ for the next data byte.
 */
#include "pc/host/lines/rfc2217_framing.h"

namespace pc::host {

namespace {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;

constexpr std::uint8_t kOptBinary = 0;
constexpr std::uint8_t kOptSuppressGoAhead = 3;
constexpr std::uint8_t kOptComPort = 44;

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kNul = 0x00;

// Client commands; the server's notifications and answers are the same plus 100.
constexpr std::uint8_t kSignature = 0;
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kSetLinestateMask = 10;
constexpr std::uint8_t kSetModemstateMask = 11;
constexpr std::uint8_t kServerSignature = 100;
constexpr std::uint8_t kServerNotifyLinestate = 106;
constexpr std::uint8_t kServerNotifyModemstate = 107;
constexpr std::uint8_t kServerFlowcontrolSuspend = 108;
constexpr std::uint8_t kServerFlowcontrolResume = 109;

// NOTIFY-LINESTATE bits.
constexpr std::uint8_t kLineBreak = 0x10;
constexpr std::uint8_t kLineFramingError = 0x08;
constexpr std::uint8_t kLineParityError = 0x04;

// NOTIFY-MODEMSTATE bits (the low four are the deltas).
constexpr std::uint8_t kModemDcd = 0x80;
constexpr std::uint8_t kModemRi = 0x40;
constexpr std::uint8_t kModemDsr = 0x20;
constexpr std::uint8_t kModemCts = 0x10;

void command(std::uint8_t cmd, const std::uint8_t* value, std::size_t n,
             std::vector<std::uint8_t>* out) {
  out->insert(out->end(), {kIac, kSb, kOptComPort, cmd});
  // Value bytes go through data() because a 255 among them would otherwise be read as the start of
  // a Telnet command: the value 00 00 00 FF leaves as 00 00 00 FF FF.
  for (std::size_t i = 0; i < n; ++i)
    Rfc2217Client::data(value[i], out);
  out->insert(out->end(), {kIac, kSe});
}

void command(std::uint8_t cmd, std::uint8_t value, std::vector<std::uint8_t>* out) {
  command(cmd, &value, 1, out);
}

}  // namespace

void Rfc2217Client::data(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  if (byte == kIac)
    out->push_back(kIac);
  out->push_back(byte);
}

void Rfc2217Client::write(std::uint8_t byte, std::vector<std::uint8_t>* out) const {
  data(byte, out);
  // While the request for BINARY is still unanswered the state is kWantYes, and a CR goes alone.
  if (byte == kCr && us_.binary == Option::kNo)
    out->push_back(kNul);
}

void Rfc2217Client::start(std::vector<std::uint8_t>* out) {
  *this = Rfc2217Client();
  // Marked before any answer can arrive, so that negotiate takes the server's DO or WILL for these
  // as a reply and does not answer it.
  us_.binary = them_.binary = us_.comport = Option::kWantYes;
  out->insert(out->end(),
              {kIac, kWill, kOptBinary, kIac, kDo, kOptBinary, kIac, kWill, kOptComPort});
  // Sent at once, behind the request: a server reads its stream in order, so it has taken
  // the option up by the time it reads them, and one that refuses the option ignores them.
  command(kSetLinestateMask, kLineBreak | kLineFramingError | kLineParityError, out);
  command(kSetModemstateMask, kModemDcd | kModemRi | kModemDsr | kModemCts, out);
}

void Rfc2217Client::set_format(const pc::machine::LineFormat& f, std::vector<std::uint8_t>* out) {
  if (f.baud != 0) {
    // Most significant byte first: 9600 is 0x2580 and goes as 00 00 25 80.
    const std::uint8_t baud[4] = {
        static_cast<std::uint8_t>(f.baud >> 24), static_cast<std::uint8_t>(f.baud >> 16),
        static_cast<std::uint8_t>(f.baud >> 8), static_cast<std::uint8_t>(f.baud)};
    command(kSetBaudrate, baud, 4, out);
  }
  command(kSetDatasize, static_cast<std::uint8_t>(f.data_bits), out);
  std::uint8_t parity = 1;  // none
  switch (f.parity) {
    case 'O':
      parity = 2;
      break;
    case 'E':
      parity = 3;
      break;
    case 'M':
      parity = 4;
      break;
    case 'S':
      parity = 5;
      break;
    default:
      break;
  }
  command(kSetParity, parity, out);
  // 1: one stop bit, 2: two, 3: one and a half (what two are with five data bits).
  command(kSetStopsize, f.stop_bits == 1 ? 1 : f.data_bits == 5 ? 3 : 2, out);
}

void Rfc2217Client::set_control(std::uint8_t value, std::vector<std::uint8_t>* out) {
  command(kSetControl, value, out);
}

// Points into the given side, so that negotiate can update the state in place; null stands for an
// option this client does not take up.
Rfc2217Client::Option* Rfc2217Client::option(Side* side, std::uint8_t code) {
  switch (code) {
    case kOptBinary:
      return &side->binary;
    case kOptSuppressGoAhead:
      return &side->sga;
    case kOptComPort:
      return &side->comport;
    default:
      return nullptr;  // echo, terminal type and the rest mean nothing on a serial line
  }
}

// Answers only what changes an option's state (and never an answer to our own request), so
// that two sides asking at once never loop.
void Rfc2217Client::negotiate(std::uint8_t verb, std::uint8_t code,
                              std::vector<std::uint8_t>* out) {
  // DO and DONT speak of what we send, WILL and WONT of what the server sends, so the verb picks
  // the side whose state changes.
  bool ours = verb == kDo || verb == kDont;
  bool on = verb == kDo || verb == kWill;
  if (ours && code == kOptComPort)
    comport_ = on ? ComPort::kAccepted : ComPort::kRefused;
  Option* o = option(ours ? &us_ : &them_, code);
  // An offer or request for an unknown option is refused; DONT and WONT for it need no reply, as
  // it is off already.
  if (!o) {
    if (on)
      out->insert(out->end(), {kIac, ours ? kWont : kDont, code});
    return;
  }
  Option was = *o;
  *o = on ? Option::kYes : Option::kNo;
  // After start, the server's DO BINARY finds kWantYes and gets no reply, and a repeated one finds
  // kYes and changes nothing. A later DONT BINARY turns kYes into kNo and is answered with WONT
  // BINARY.
  if (was == Option::kWantYes || (was == Option::kYes) == on)
    return;
  out->insert(out->end(), {kIac, ours ? (on ? kWill : kWont) : (on ? kDo : kDont), code});
}

bool Rfc2217Client::notification(std::vector<std::uint8_t>* out, RxChar* c) {
  // The length counts the option and the command code, so 2 means a command without a value.
  if (sb_len_ == 2 && sb_[0] == kOptComPort) {
    if (sb_[1] == kServerSignature) {
      static const char kText[] = "QUARN";
      // The size less one leaves out the string's closing NUL, so five characters are sent.
      command(kSignature, reinterpret_cast<const std::uint8_t*>(kText), sizeof kText - 1, out);
    } else if (sb_[1] == kServerFlowcontrolSuspend || sb_[1] == kServerFlowcontrolResume) {
      // Only recorded here: write, set_format and set_control go on appending, so the caller has
      // to look at suspended() before it sends.
      suspended_ = sb_[1] == kServerFlowcontrolSuspend;
    }
    return false;
  }
  if (sb_len_ != 3 || sb_[0] != kOptComPort)
    return false;  // an answer to a command (the value the server set), or not ours
  std::uint8_t v = sb_[2];
  if (sb_[1] == kServerNotifyLinestate) {
    // A break takes precedence over errors reported with it: 0x18 (break and framing) yields one
    // break character, and nothing is left to mark the next data byte.
    if (v & kLineBreak) {
      *c = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
      pending_flags_ = 0;
      return true;
    }
    // Assigned rather than added, so a newer notification replaces flags that no data byte has
    // used yet.
    pending_flags_ =
        static_cast<std::uint8_t>(((v & kLineFramingError) ? pc::machine::kRxFramingError : 0) |
                                  ((v & kLineParityError) ? pc::machine::kRxParityError : 0));
  } else if (sb_[1] == kServerNotifyModemstate) {
    // The delta bits are ignored and the levels compared with the last ones: 0xB0 means CTS, DSR
    // and DCD on, and 0xBB after it is no change. The changed mark is only set here, so it lasts
    // until take_modem_change even if the lines go back in between.
    ModemInputs m{(v & kModemCts) != 0, (v & kModemDsr) != 0, (v & kModemRi) != 0,
                  (v & kModemDcd) != 0};
    if (!(m == modem_))
      modem_changed_ = true;
    modem_ = m;
  }
  return false;
}

bool Rfc2217Client::character(std::uint8_t byte, RxChar* c) {
  // Noted for each data byte, whatever the state of BINARY, so that only the NUL directly behind a
  // CR is dropped: of CR NUL NUL the second NUL is delivered. A dropped NUL leaves pending_flags_
  // for the character after it.
  bool after_cr = after_cr_;
  after_cr_ = byte == kCr;
  if (after_cr && byte == kNul && them_.binary == Option::kNo)
    return false;
  *c = {byte, pending_flags_};
  pending_flags_ = 0;
  return true;
}

// Takes one step per byte and keeps its place in state_, so a sequence may be split between reads
// at any point. *c is meaningful only when the result is true.
bool Rfc2217Client::feed(std::uint8_t byte, std::vector<std::uint8_t>* out, RxChar* c) {
  switch (state_) {
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
        return false;
      }
      return character(byte, c);
    case State::kIac:
      // The default for what follows; only SB and the four verbs move on to another state.
      state_ = State::kData;
      if (byte == kIac)
        return character(byte, c);
      if (byte == kSb) {
        sb_len_ = 0;
        state_ = State::kSb;
      } else if (byte >= kWill) {
        verb_ = byte;
        state_ = State::kVerb;
      }
      return false;  // NOP, GA and the other commands mean nothing on a serial line
    case State::kVerb:
      state_ = State::kData;
      negotiate(verb_, byte, out);
      return false;
    case State::kSb:
      // Bytes beyond kMaxSb are dropped but still consumed up to the closing IAC, so they never
      // reach the UART as data. The length then stays at 16, which notification ignores.
      if (byte == kIac)
        state_ = State::kSbIac;
      else if (sb_len_ < kMaxSb)
        sb_[sb_len_++] = byte;
      return false;
    case State::kSbIac:
      // A doubled IAC is one value byte of 255, and collecting goes on.
      if (byte == kIac) {
        state_ = State::kSb;
        if (sb_len_ < kMaxSb)
          sb_[sb_len_++] = byte;
        return false;
      }
      state_ = State::kData;
      return notification(out, c);
  }
  return false;
}

}  // namespace pc::host
