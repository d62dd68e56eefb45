/*
 * Speaks the client half of a remote serial port over Telnet. Bytes from the server enter feed(),
 * which runs them through telnet_ and turns the outcome into data, break or modem events; a
 * completed subnegotiation is matched against kNotifications and goes to that row's handler.
 * Format and line changes travel the other way, as option commands appended to the caller's
 * vector. Handlers leave state for later calls, such as pending_flags_ for the next data byte.
 * start() comes first on a connection: until then comport() reads as refused.
 */
#include "line_codecs/rfc2217_client.h"

#include "line_codecs/rfc2217.h"

namespace line_codecs {

namespace {

using namespace telnet;

const OptionRow kClientOptions[] = {
    {kOptBinary, true, true, true, true},
    {kOptSuppressGoAhead, true, true, false, false},
    {kOptComPort, true, true, false, true},
};

// n may be at most 15: subnegotiate() reads n + 1 bytes from body, and the command code takes the
// first of its 16. The longest value passed here is the five-letter signature, six bytes with its
// code.
void command(std::uint8_t cmd, const std::uint8_t* value, std::size_t n,
             std::vector<std::uint8_t>* out) {
  std::uint8_t body[Parser::kMaxSubnegotiation] = {cmd};
  for (std::size_t i = 0; i < n && i + 1 < sizeof body; ++i)
    body[i + 1] = value[i];
  Parser::subnegotiate(kOptComPort, body, n + 1, out);
}

void command(std::uint8_t cmd, std::uint8_t value, std::vector<std::uint8_t>* out) {
  command(cmd, &value, 1, out);
}

}  // namespace

const Rfc2217Client::Notification Rfc2217Client::kNotifications[] = {
    {rfc2217::kServerOffset + rfc2217::kSignature, 0, &Rfc2217Client::signature_asked},
    {rfc2217::kServerOffset + rfc2217::kNotifyLinestate, 1, &Rfc2217Client::linestate},
    {rfc2217::kServerOffset + rfc2217::kNotifyModemstate, 1, &Rfc2217Client::modemstate},
    {rfc2217::kServerOffset + rfc2217::kFlowcontrolSuspend, 0, &Rfc2217Client::flow_suspended},
    {rfc2217::kServerOffset + rfc2217::kFlowcontrolResume, 0, &Rfc2217Client::flow_resumed},
};

Rfc2217Client::Rfc2217Client()
    : telnet_(kClientOptions, sizeof kClientOptions / sizeof *kClientOptions) {}

void Rfc2217Client::start(std::vector<std::uint8_t>* out) {
  *this = Rfc2217Client();
  // Comes after the reset, which would otherwise wipe the requests telnet_ has just marked as
  // pending.
  telnet_.start(out);
}

void Rfc2217Client::ask_notifications(std::vector<std::uint8_t>* out) {
  command(rfc2217::kSetLinestateMask,
          rfc2217::kLineBreak | rfc2217::kLineFramingError | rfc2217::kLineParityError, out);
  command(rfc2217::kSetModemstateMask,
          rfc2217::kModemDcd | rfc2217::kModemRi | rfc2217::kModemDsr | rfc2217::kModemCts, out);
}

void Rfc2217Client::set_format(const pc::machine::LineFormat& f, std::vector<std::uint8_t>* out) {
  if (f.baud != 0) {
    const std::uint8_t baud[4] = {
        static_cast<std::uint8_t>(f.baud >> 24), static_cast<std::uint8_t>(f.baud >> 16),
        static_cast<std::uint8_t>(f.baud >> 8), static_cast<std::uint8_t>(f.baud)};
    command(rfc2217::kSetBaudrate, baud, 4, out);
  }
  command(rfc2217::kSetDatasize, static_cast<std::uint8_t>(f.data_bits), out);
  std::uint8_t parity = 1;  // none
  // The search stops at index 5 even without a match, so the comparison below decides whether the
  // letter was found; an unknown letter is sent as 1.
  while (parity < 5 && rfc2217::kParityLetters[parity] != f.parity)
    ++parity;
  command(rfc2217::kSetParity, rfc2217::kParityLetters[parity] == f.parity ? parity : 1, out);
  // 1: one stop bit, 2: two, 3: one and a half (what two are with five data bits).
  command(rfc2217::kSetStopsize, f.stop_bits == 1 ? 1 : f.data_bits == 5 ? 3 : 2, out);
}

void Rfc2217Client::set_control(std::uint8_t value, std::vector<std::uint8_t>* out) {
  command(rfc2217::kSetControl, value, out);
}

void Rfc2217Client::line_format(const pc::machine::LineFormat& format,
                                std::vector<std::uint8_t>* out) const {
  if (comport() != ComPort::kRefused)
    set_format(format, out);
}

void Rfc2217Client::line_state(bool dtr, bool rts, bool break_on, std::vector<std::uint8_t>* out) {
  if (comport() == ComPort::kRefused)
    return;
  // Pairs each line's remembered state with its new one. The initial -1 equals neither 0 nor 1, so
  // the first call sends all three; after (true, true, false), a call with (true, false, false)
  // sends just kRtsOff.
  const struct {
    int* sent;
    bool now;
    std::uint8_t on, off;
  } lines[] = {{&sent_dtr_, dtr, rfc2217::kDtrOn, rfc2217::kDtrOff},
               {&sent_rts_, rts, rfc2217::kRtsOn, rfc2217::kRtsOff},
               {&sent_break_, break_on, rfc2217::kBreakOn, rfc2217::kBreakOff}};
  for (const auto& l : lines) {
    if (*l.sent == static_cast<int>(l.now))
      continue;
    *l.sent = l.now;
    set_control(l.now ? l.on : l.off, out);
  }
}

Rfc2217Client::ComPort Rfc2217Client::comport() const {
  switch (telnet_.us(kOptComPort)) {
    case OptionState::kYes:
      return ComPort::kAccepted;
    case OptionState::kNo:
      return ComPort::kRefused;
    case OptionState::kWantYes:
      break;
  }
  return ComPort::kAsked;
}

Event Rfc2217Client::signature_asked(const std::uint8_t*, std::vector<std::uint8_t>* out) {
  command(rfc2217::kSignature, reinterpret_cast<const std::uint8_t*>(kClientSignature),
          sizeof kClientSignature - 1, out);
  return {};
}

Event Rfc2217Client::linestate(const std::uint8_t* v, std::vector<std::uint8_t>*) {
  // A break discards error bits in the same notification and any still pending. Otherwise the
  // flags are replaced, not merged, so a later notification without error bits clears an earlier
  // framing error.
  if (*v & rfc2217::kLineBreak) {
    pending_flags_ = 0;
    return {Event::kBreak};
  }
  pending_flags_ = static_cast<std::uint8_t>(
      ((*v & rfc2217::kLineFramingError) ? pc::machine::kRxFramingError : 0) |
      ((*v & rfc2217::kLineParityError) ? pc::machine::kRxParityError : 0));
  return {};
}

Event Rfc2217Client::modemstate(const std::uint8_t* v, std::vector<std::uint8_t>*) {
  ModemInputs m{(*v & rfc2217::kModemCts) != 0, (*v & rfc2217::kModemDsr) != 0,
                (*v & rfc2217::kModemRi) != 0, (*v & rfc2217::kModemDcd) != 0};
  // Compares the four line levels alone. modem_ starts all false, so a first notification with all
  // four low yields no event.
  bool changed = !(m == modem_);
  modem_ = m;
  return changed ? Event{Event::kModem, *v} : Event{};
}

Event Rfc2217Client::flow_suspended(const std::uint8_t*, std::vector<std::uint8_t>*) {
  suspended_ = true;
  return {};
}

Event Rfc2217Client::flow_resumed(const std::uint8_t*, std::vector<std::uint8_t>*) {
  suspended_ = false;
  return {};
}

// An answer to a command (the value the server set), a signature of the server's own and
// what is not of the option are not acted on.
Event Rfc2217Client::notification(std::vector<std::uint8_t>* out) {
  const std::uint8_t* sb = telnet_.subnegotiation();
  std::size_t n = telnet_.subnegotiation_length();
  // The body is the option, the command code, then the value, so n - 2 is the value's length: {44,
  // code, state} has n = 3 and matches a row of length 1.
  if (n < 2 || sb[0] != kOptComPort)
    return {};
  for (const Notification& k : kNotifications) {
    if (k.code == sb[1] && k.length == n - 2)
      return (this->*k.handle)(sb + 2, out);
  }
  return {};
}

Event Rfc2217Client::feed(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  // The state is compared across the byte because telnet_ gives no kEnabled for a DO that answers
  // our own WILL. A server that drops the option and takes it up again is sent the masks again.
  ComPort was = comport();
  TelnetEvent t = telnet_.feed(byte, out);
  // The option's own commands wait for the server to take it up: a Telnet peer uses an option
  // only once both sides have agreed on it.
  if (was != ComPort::kAccepted && comport() == ComPort::kAccepted)
    ask_notifications(out);
  switch (t.kind) {
    case TelnetEvent::kData: {
      Event e{Event::kData, t.value, pending_flags_};
      pending_flags_ = 0;
      return e;
    }
    case TelnetEvent::kSubnegotiation:
      return notification(out);
    case TelnetEvent::kNone:
    case TelnetEvent::kEnabled:
      break;
  }
  return {};
}

}  // namespace line_codecs
