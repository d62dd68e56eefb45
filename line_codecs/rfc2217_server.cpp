/*
 * Plays the serial port at the far end of a Telnet connection. Client bytes enter feed(); a
 * finished subnegotiation goes through command() to the matching row of kCommands, whose handler
 * updates the port's state, answers through reply() and returns an event if the caller has
 * something to act on. Characters from the line go out through send(). Both directions meet in
 * emit(), which diverts output to held_ while the client has suspended the flow. Telnet's own
 * negotiation answers bypass emit() and are written at once.
 */
#include "line_codecs/rfc2217_server.h"

#include "line_codecs/nullmodem.h"
#include "line_codecs/rfc2217.h"

namespace line_codecs {

namespace {

using namespace telnet;

// COM-PORT-OPTION is accepted but not requested, so the client has to open it. That also makes
// telnet_ report kEnabled when it does, which feed() relies on.
const OptionRow kServerOptions[] = {
    {kOptBinary, true, true, true, true},
    {kOptSuppressGoAhead, true, true, false, false},
    {kOptComPort, true, true, false, false},
};

}  // namespace

// The length column is what lets handlers read their value unchecked: set_baudrate touches v[0] to
// v[3] because its row demands 4. A command with another length matches no row and gets no answer.
// Rows with kAnyLength need a handler that does not read the value without looking at n.
const Rfc2217Server::Command Rfc2217Server::kCommands[] = {
    {rfc2217::kSignature, kAnyLength, &Rfc2217Server::signature},
    {rfc2217::kSetBaudrate, 4, &Rfc2217Server::set_baudrate},
    {rfc2217::kSetDatasize, 1, &Rfc2217Server::set_datasize},
    {rfc2217::kSetParity, 1, &Rfc2217Server::set_parity},
    {rfc2217::kSetStopsize, 1, &Rfc2217Server::set_stopsize},
    {rfc2217::kSetControl, 1, &Rfc2217Server::set_control},
    {rfc2217::kNotifyLinestate, kAnyLength, &Rfc2217Server::poll_linestate},
    {rfc2217::kNotifyModemstate, kAnyLength, &Rfc2217Server::poll_modemstate},
    {rfc2217::kFlowcontrolSuspend, kAnyLength, &Rfc2217Server::suspend},
    {rfc2217::kFlowcontrolResume, kAnyLength, &Rfc2217Server::resume},
    {rfc2217::kSetLinestateMask, 1, &Rfc2217Server::set_mask},
    {rfc2217::kSetModemstateMask, 1, &Rfc2217Server::set_mask},
    {rfc2217::kPurgeData, 1, &Rfc2217Server::purge},
};

Rfc2217Server::Rfc2217Server()
    : telnet_(kServerOptions, sizeof kServerOptions / sizeof *kServerOptions) {}

void Rfc2217Server::start(std::vector<std::uint8_t>* out) {
  telnet_.start(out);
}

void Rfc2217Server::emit(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* out) {
  // While suspended, a block is held whole or dropped whole, so the client does not receive half a
  // subnegotiation. With 65,530 bytes held, a block of 10 is dropped, yet a single byte after it
  // still fits.
  if (!suspended_)
    out->insert(out->end(), bytes.begin(), bytes.end());
  else if (held_.size() + bytes.size() <= kMaxHeld)
    held_.insert(held_.end(), bytes.begin(), bytes.end());
}

void Rfc2217Server::reply(std::uint8_t cmd, const std::uint8_t* value, std::size_t n,
                          std::vector<std::uint8_t>* out) {
  // Answers carry the command's code plus kServerOffset. As in the client, the value must fit in
  // 15 bytes; the server's signature, the longest, has 12.
  std::uint8_t body[Parser::kMaxSubnegotiation] = {
      static_cast<std::uint8_t>(cmd + rfc2217::kServerOffset)};
  for (std::size_t i = 0; i < n && i + 1 < sizeof body; ++i)
    body[i + 1] = value[i];
  std::vector<std::uint8_t> r;
  Parser::subnegotiate(kOptComPort, body, n + 1, &r);
  emit(r, out);
}

// The port's modem lines: those of a sensor that is powered and ready.
void Rfc2217Server::notify_modem(std::vector<std::uint8_t>* out) {
  // The mask filters polled answers as well as the opening notification, and a state of 0 is still
  // sent.
  std::uint8_t state =
      (rfc2217::kModemCts | rfc2217::kModemDsr | rfc2217::kModemDcd) & modemstate_mask_;
  reply(rfc2217::kNotifyModemstate, &state, 1, out);
}

// Text is the client's own signature; none asks for ours.
Event Rfc2217Server::signature(const std::uint8_t*, std::size_t n, std::vector<std::uint8_t>* out) {
  if (n == 0) {
    reply(cmd_, reinterpret_cast<const std::uint8_t*>(kServerSignature),
          sizeof kServerSignature - 1, out);
  }
  return {};
}

Event Rfc2217Server::set_baudrate(const std::uint8_t* v, std::size_t,
                                  std::vector<std::uint8_t>* out) {
  // The bytes come high end first: 00 00 25 80 is 9600. Each of the upper ones is widened before
  // its shift, since v[0] << 24 as an int could reach the sign bit. A speed of 0 changes nothing
  // and so reads back the current one.
  std::uint32_t baud =
      (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | v[3];
  pc::machine::LineFormat was = format_;
  if (baud != 0)
    format_.baud = baud;
  const std::uint8_t set[4] = {
      static_cast<std::uint8_t>(format_.baud >> 24), static_cast<std::uint8_t>(format_.baud >> 16),
      static_cast<std::uint8_t>(format_.baud >> 8), static_cast<std::uint8_t>(format_.baud)};
  reply(cmd_, set, 4, out);
  return format_ != was ? Event{Event::kFormat} : Event{};
}

Event Rfc2217Server::set_datasize(const std::uint8_t* v, std::size_t,
                                  std::vector<std::uint8_t>* out) {
  pc::machine::LineFormat was = format_;
  // Sizes outside 5 to 8 leave the format alone, and the answer then tells the client what is in
  // force.
  if (v[0] >= 5 && v[0] <= 8)
    format_.data_bits = v[0];
  std::uint8_t set = static_cast<std::uint8_t>(format_.data_bits);
  reply(cmd_, &set, 1, out);
  return format_ != was ? Event{Event::kFormat} : Event{};
}

Event Rfc2217Server::set_parity(const std::uint8_t* v, std::size_t,
                                std::vector<std::uint8_t>* out) {
  pc::machine::LineFormat was = format_;
  if (v[0] >= 1 && v[0] <= 5)
    format_.parity = rfc2217::kParityLetters[v[0]];
  std::uint8_t set = 1;
  // Turns the stored letter back into its code, so a request outside 1 to 5 is answered with the
  // current parity.
  while (set < 5 && rfc2217::kParityLetters[set] != format_.parity)
    ++set;
  reply(cmd_, &set, 1, out);
  return format_ != was ? Event{Event::kFormat} : Event{};
}

Event Rfc2217Server::set_stopsize(const std::uint8_t* v, std::size_t,
                                  std::vector<std::uint8_t>* out) {
  pc::machine::LineFormat was = format_;
  // 1: one, 2: two, 3: one and a half. A line format holds more than one as 2 (the receiver
  // looks at the first stop bit only), and the answer is the size the client chose, as a
  // client that compares its request with the answer expects.
  if (v[0] >= 1 && v[0] <= 3) {
    // Kept apart from stop_bits because 2 and 3 both become 2 there. Going from 2 to 3 therefore
    // answers 3 but raises no kFormat, the line format being unchanged.
    stop_size_ = v[0];
    format_.stop_bits = v[0] == 1 ? 1 : 2;
  }
  reply(cmd_, &stop_size_, 1, out);
  return format_ != was ? Event{Event::kFormat} : Event{};
}

Event Rfc2217Server::set_control(const std::uint8_t* v, std::size_t,
                                 std::vector<std::uint8_t>* out) {
  // Each line this port has: its bit in the state, and its SET-CONTROL values.
  struct Line {
    std::uint8_t bit, request, on, off;
  };
  static const Line kLines[] = {
      {kNullmodemBreak, rfc2217::kBreakRequest, rfc2217::kBreakOn, rfc2217::kBreakOff},
      {kNullmodemDtr, rfc2217::kDtrRequest, rfc2217::kDtrOn, rfc2217::kDtrOff},
      {kNullmodemRts, rfc2217::kRtsRequest, rfc2217::kRtsOn, rfc2217::kRtsOff},
  };
  std::uint8_t c = v[0];
  std::uint8_t was = control_;
  // Flow control, inbound (13 to 16, 18: DTR) or outbound (0 to 3, 17, 19): this port has
  // none.
  std::uint8_t set = (c >= rfc2217::kInboundFlowRequest && c <= rfc2217::kInboundHardwareFlow) ||
                             c == rfc2217::kInboundDtrFlow
                         ? rfc2217::kInboundNoFlow
                         : rfc2217::kControlNoFlow;
  // A match here replaces the flow-control answer chosen above. An on or off value is applied and
  // echoed; a request changes nothing and reports the current state, so kRtsRequest with the bit
  // clear answers kRtsOff. Repeating a value already in force is answered without an event.
  for (const Line& l : kLines) {
    if (c == l.on || c == l.off) {
      control_ = static_cast<std::uint8_t>(c == l.on ? control_ | l.bit : control_ & ~l.bit);
      set = c;
    } else if (c == l.request) {
      set = control_ & l.bit ? l.on : l.off;
    }
  }
  reply(cmd_, &set, 1, out);
  return control_ != was ? Event{Event::kState, control_} : Event{};
}

// A poll: the line has no lasting condition, its errors come with their characters.
Event Rfc2217Server::poll_linestate(const std::uint8_t*, std::size_t,
                                    std::vector<std::uint8_t>* out) {
  const std::uint8_t none = 0;
  reply(cmd_, &none, 1, out);
  return {};
}

Event Rfc2217Server::poll_modemstate(const std::uint8_t*, std::size_t,
                                     std::vector<std::uint8_t>* out) {
  notify_modem(out);
  return {};
}

Event Rfc2217Server::suspend(const std::uint8_t*, std::size_t, std::vector<std::uint8_t>*) {
  suspended_ = true;
  return {};
}

Event Rfc2217Server::resume(const std::uint8_t*, std::size_t, std::vector<std::uint8_t>* out) {
  suspended_ = false;
  // Older output goes out before anything produced after the resume. Without a preceding suspend,
  // held_ is empty and nothing is added.
  out->insert(out->end(), held_.begin(), held_.end());
  held_.clear();
  return {};
}

Event Rfc2217Server::set_mask(const std::uint8_t* v, std::size_t, std::vector<std::uint8_t>* out) {
  (cmd_ == rfc2217::kSetLinestateMask ? linestate_mask_ : modemstate_mask_) = v[0];
  reply(cmd_, v, 1, out);
  return {};
}

Event Rfc2217Server::purge(const std::uint8_t* v, std::size_t, std::vector<std::uint8_t>* out) {
  // Clearing precedes the reply; the other way round, the acknowledgement would be thrown away
  // with the rest while suspended.
  if (v[0] == rfc2217::kPurgeToClient || v[0] == rfc2217::kPurgeBoth)
    held_.clear();
  reply(cmd_, v, 1, out);
  if (v[0] == rfc2217::kPurgeToLine || v[0] == rfc2217::kPurgeBoth)
    return {Event::kPurge};
  return {};
}

Event Rfc2217Server::command(std::vector<std::uint8_t>* out) {
  const std::uint8_t* sb = telnet_.subnegotiation();
  std::size_t n = telnet_.subnegotiation_length();
  if (n < 2 || sb[0] != kOptComPort)
    return {};
  for (const Command& k : kCommands) {
    if (k.code == sb[1] && (k.length == kAnyLength || k.length == n - 2)) {
      // Set before the handler runs: reply() gets its code from here, and set_mask() uses it to
      // tell which mask is meant.
      cmd_ = sb[1];
      return (this->*k.handle)(sb + 2, n - 2, out);
    }
  }
  return {};
}

Event Rfc2217Server::feed(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  TelnetEvent t = telnet_.feed(byte, out);
  switch (t.kind) {
    case TelnetEvent::kData:
      return {Event::kData, t.value};
    case TelnetEvent::kSubnegotiation:
      return command(out);
    case TelnetEvent::kEnabled:
      // telnet_.feed() has already appended the acceptance, so the client sees the option agreed
      // before the first modem state.
      if (t.value == kOptComPort)
        notify_modem(out);
      break;
    case TelnetEvent::kNone:
      break;
  }
  return {};
}

void Rfc2217Server::send(std::uint8_t byte, std::uint8_t flags, std::vector<std::uint8_t>* out) {
  std::uint8_t state = 0;
  if (flags & pc::machine::kRxBreak)
    state |= rfc2217::kLineBreak;
  if (flags & pc::machine::kRxFramingError)
    state |= rfc2217::kLineFramingError;
  if (flags & pc::machine::kRxParityError)
    state |= rfc2217::kLineParityError;
  // The mask starts at 0, so errors go unreported until the client sets one. The notification
  // precedes the character because the receiver applies it to the next data byte.
  state &= linestate_mask_;
  if (state)
    reply(rfc2217::kNotifyLinestate, &state, 1, out);
  if (!(flags & pc::machine::kRxBreak)) {
    // Collected first so that a doubled IAC or a CR NUL pair reaches emit() as one block and is
    // held or dropped together.
    std::vector<std::uint8_t> bytes;
    telnet_.write(byte, &bytes);
    emit(bytes, out);
  }
}

}  // namespace line_codecs
