/*
 * Turns the client's byte stream into line events, and the line's characters into a Telnet stream
 * for the client. feed() takes one byte at a time and passes finished option requests to
 * negotiate(), finished subnegotiations to command() and plain bytes to data(). Answers are
 * appended to the caller's buffer, while changes the line must follow come back as the returned
 * event. Replies and line characters pass through emit(), which holds them while the client has
 * suspended the flow; option negotiation and the resume itself write to the buffer directly.
 */
#include "sensor/program/rfc2217_server.h"

namespace sensor_program {

using namespace telnet;

void telnet_data(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  if (byte == kIac)
    out->push_back(kIac);
  out->push_back(byte);
}

void Rfc2217Server::start(std::vector<std::uint8_t>* out) {
  // Marked as asked for, so that negotiate() takes the client's DO or WILL as the answer to this
  // request and sends nothing back.
  us_.binary = Option::kWantYes;
  them_.binary = Option::kWantYes;
  out->insert(out->end(), {kIac, kWill, kBinary, kIac, kDo, kBinary});
}

Rfc2217Server::Option* Rfc2217Server::option(Side* side, std::uint8_t code) {
  switch (code) {
    case kBinary:
      return &side->binary;
    case kSuppressGoAhead:
      return &side->sga;
    case kComPort:
      return &side->comport;
    default:
      return nullptr;  // refused: echo, terminal type and the rest mean nothing on a port
  }
}

// Answers only what changes an option's state, so that two sides that both ask never loop.
void Rfc2217Server::negotiate(std::uint8_t verb, std::uint8_t code,
                              std::vector<std::uint8_t>* out) {
  // DO and DONT speak of our side, WILL and WONT of the client's own, so one option code has two
  // independent states.
  bool ours = verb == kDo || verb == kDont;
  bool on = verb == kDo || verb == kWill;
  Option* o = option(ours ? &us_ : &them_, code);
  std::uint8_t yes = ours ? kWill : kDo;
  std::uint8_t no = ours ? kWont : kDont;
  if (!o) {
    // A DONT or WONT for an unknown option already agrees with it being off and needs no answer.
    if (on)
      out->insert(out->end(), {kIac, no, code});
    return;
  }
  Option was = *o;
  *o = on ? Option::kYes : Option::kNo;
  // Silent when this settles our own request or repeats the present state: after start(), DO
  // BINARY moves kWantYes to kYes unanswered, and a second DO BINARY finds kYes and is ignored
  // too.
  if (was == Option::kWantYes || (was == Option::kYes) == on)
    return;
  out->insert(out->end(), {kIac, on ? yes : no, code});
  if (on && code == kComPort)
    notify_modem(out);
}

void Rfc2217Server::emit(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>* out) {
  // Bytes that would pass kMaxHeld are dropped as a whole, so a doubled IAC or a reply is never
  // cut in the middle.
  if (!suspended_)
    out->insert(out->end(), bytes.begin(), bytes.end());
  else if (held_.size() + bytes.size() <= kMaxHeld)
    held_.insert(held_.end(), bytes.begin(), bytes.end());
}

void Rfc2217Server::reply(std::uint8_t cmd, const std::uint8_t* value, std::size_t n,
                          std::vector<std::uint8_t>* out) {
  // For a speed of 9600 (0x2580) the whole reply is 255 250 44 101 0 0 37 128 255 240. Only the
  // value bytes are escaped; a lone 255 among them would be read as the start of a command.
  std::vector<std::uint8_t> r = {kIac, kSb, kComPort,
                                 static_cast<std::uint8_t>(cmd + comport::kServerReply)};
  for (std::size_t i = 0; i < n; ++i)
    telnet_data(value[i], &r);
  r.insert(r.end(), {kIac, kSe});
  emit(r, out);
}

// The port's modem lines: those of a sensor that is powered and ready.
void Rfc2217Server::notify_modem(std::vector<std::uint8_t>* out) {
  std::uint8_t state =
      (comport::kModemCts | comport::kModemDsr | comport::kModemDcd) & modemstate_mask_;
  reply(comport::kNotifyModemstate, &state, 1, out);
}

LineEvent Rfc2217Server::command(std::vector<std::uint8_t>* out) {
  using namespace comport;
  // Ensures that the option and command bytes exist; the value behind them may be empty, so each
  // case checks n before it reads v.
  if (sb_.size() < 2 || sb_[0] != kComPort)
    return {};
  std::uint8_t cmd = sb_[1];
  const std::uint8_t* v = sb_.data() + 2;
  std::size_t n = sb_.size() - 2;
  // Kept for the comparison at the end: a command that sets what is already set is acknowledged
  // but returns no event.
  pc::machine::LineFormat was = format_;
  std::uint8_t control_was = control_;
  switch (cmd) {
    case kSignature:
      // Text is the client's own signature; none asks for ours.
      if (n == 0) {
        reply(cmd, reinterpret_cast<const std::uint8_t*>(kSignatureText), sizeof kSignatureText - 1,
              out);
      }
      break;
    case kSetBaudrate: {
      if (n != 4)
        return {};
      // Most significant byte first: 0 0 37 128 is 37 * 256 + 128 = 9600. The widening comes
      // before the shift because a top byte of 128 or more would overflow an int.
      std::uint32_t baud = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) |
                           (std::uint32_t{v[2]} << 8) | v[3];
      // Zero changes nothing, so the reply then tells the client the current speed. The other
      // settings treat values outside their range the same way.
      if (baud != 0)
        format_.baud = baud;
      const std::uint8_t set[4] = {static_cast<std::uint8_t>(format_.baud >> 24),
                                   static_cast<std::uint8_t>(format_.baud >> 16),
                                   static_cast<std::uint8_t>(format_.baud >> 8),
                                   static_cast<std::uint8_t>(format_.baud)};
      reply(cmd, set, 4, out);
      break;
    }
    case kSetDatasize: {
      if (n != 1)
        return {};
      if (v[0] >= 5 && v[0] <= 8)
        format_.data_bits = v[0];
      std::uint8_t set = static_cast<std::uint8_t>(format_.data_bits);
      reply(cmd, &set, 1, out);
      break;
    }
    case kSetParity: {
      // The index is the value on the wire: 1 is N, 2 O, 3 E, 4 M, 5 S. The search below turns the
      // letter back into that number for the reply.
      static const char kParity[] = "?NOEMS";
      if (n != 1)
        return {};
      if (v[0] >= 1 && v[0] <= 5)
        format_.parity = kParity[v[0]];
      std::uint8_t set = 1;
      while (set < 5 && kParity[set] != format_.parity)
        ++set;
      reply(cmd, &set, 1, out);
      break;
    }
    case kSetStopsize: {
      if (n != 1)
        return {};
      // 1: one, 2: two, 3: one and a half, which a line format holds as 2 with 5 data bits.
      if (v[0] >= 1 && v[0] <= 3)
        format_.stop_bits = v[0] == 1 ? 1 : 2;
      // Derived from the stored format, not from the request: asking for 3 with 8 data bits is
      // answered with 2, and asking for 2 with 5 data bits with 3.
      std::uint8_t set = format_.stop_bits == 1 ? 1 : format_.data_bits == 5 ? 3 : 2;
      reply(cmd, &set, 1, out);
      break;
    }
    case kSetControl: {
      if (n != 1)
        return {};
      std::uint8_t c = v[0];
      auto flip = [this](std::uint8_t bit, bool on) {
        control_ = static_cast<std::uint8_t>(on ? control_ | bit : control_ & ~bit);
      };
      std::uint8_t set = c;
      if (c == kBreakOn || c == kBreakOff) {
        flip(kStateBreak, c == kBreakOn);
      } else if (c == kDtrOn || c == kDtrOff) {
        flip(kStateDtrDsr, c == kDtrOn);
      } else if (c == kRtsOn || c == kRtsOff) {
        flip(kStateRtsCts, c == kRtsOn);
      } else if (c == kBreakRequest) {
        // The request values only report the bit, so control_ stays as it was and no event
        // follows.
        set = control_ & kStateBreak ? kBreakOn : kBreakOff;
      } else if (c == kDtrRequest) {
        set = control_ & kStateDtrDsr ? kDtrOn : kDtrOff;
      } else if (c == kRtsRequest) {
        set = control_ & kStateRtsCts ? kRtsOn : kRtsOff;
      } else {
        // Flow control, inbound (13 to 16, 18: DTR) or outbound (0 to 3, 17, 19): this port
        // has none.
        set = (c >= 13 && c <= 16) || c == 18 ? 14 : 1;
      }
      reply(cmd, &set, 1, out);
      break;
    }
    case kNotifyLinestate: {
      // A poll: the line has no lasting condition, its errors come with their characters.
      const std::uint8_t none = 0;
      reply(kNotifyLinestate, &none, 1, out);
      break;
    }
    case kNotifyModemstate:
      notify_modem(out);
      break;
    case kFlowcontrolSuspend:
      suspended_ = true;
      break;
    case kFlowcontrolResume:
      suspended_ = false;
      // These bytes were escaped and framed before they were held, so they go out as they are, in
      // their order.
      out->insert(out->end(), held_.begin(), held_.end());
      held_.clear();
      break;
    case kSetLinestateMask:
    case kSetModemstateMask:
      if (n != 1)
        return {};
      (cmd == kSetLinestateMask ? linestate_mask_ : modemstate_mask_) = v[0];
      reply(cmd, v, 1, out);
      break;
    case kPurgeData:
      if (n != 1)
        return {};
      // 1: what goes to the client, 2: what goes to the line, 3: both.
      if (v[0] == 1 || v[0] == 3)
        held_.clear();
      // Sent after the clearing, so that during a suspension this acknowledgement is not purged
      // with the rest.
      reply(cmd, v, 1, out);
      if (v[0] == 2 || v[0] == 3)
        return {LineEvent::kPurge, 0};
      break;
    default:
      break;
  }
  // No command changes both the format and the control bits, so returning one event loses nothing.
  if (format_ != was)
    return {LineEvent::kFormat, 0};
  if (control_ != control_was)
    return {LineEvent::kState, control_};
  return {};
}

LineEvent Rfc2217Server::data(std::uint8_t byte) {
  // Saved before the update, since the test needs the previous data byte. After a refusal of
  // BINARY, 0x0D 0x00 0x41 comes out as 0x0D 0x41.
  bool after_cr = after_cr_;
  after_cr_ = byte == kCr;
  if (after_cr && byte == kNul && them_.binary == Option::kNo)
    return {};
  return {LineEvent::kData, byte};
}

// The position within a sequence is kept in state_, so a command may arrive split over any number
// of reads.
LineEvent Rfc2217Server::feed(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  switch (state_) {
    case State::kData:
      if (byte == kIac) {
        state_ = State::kIac;
        return {};
      }
      return data(byte);
    case State::kIac:
      state_ = State::kData;
      // Goes through data() like any other byte, so that a 255 behind a CR also ends the wait for
      // a NUL.
      if (byte == kIac)
        return data(byte);
      if (byte == kSb) {
        sb_.clear();
        state_ = State::kSb;
      } else if (byte >= kWill) {
        verb_ = byte;
        state_ = State::kVerb;
      }
      return {};  // NOP, GA, AYT and the other commands mean nothing on a port
    case State::kVerb:
      state_ = State::kData;
      negotiate(verb_, byte, out);
      return {};
    case State::kSb:
      if (byte == kIac) {
        // Either the first half of a doubled 255 or the start of the end mark; the next byte
        // decides.
        state_ = State::kSbIac;
      } else if (sb_.size() < kMaxSb) {
        // Bytes past kMaxSb are discarded, but the end mark is still looked for, so an overlong
        // subnegotiation does not spill into the data.
        sb_.push_back(byte);
      }
      return {};
    case State::kSbIac:
      if (byte == kIac) {
        state_ = State::kSb;
        if (sb_.size() < kMaxSb)
          sb_.push_back(byte);
        return {};
      }
      state_ = State::kData;
      // IAC SE ends it; any other command after IAC also does, as a broken client's would.
      return command(out);
  }
  return {};
}

void Rfc2217Server::send(std::uint8_t byte, std::uint8_t flags, std::vector<std::uint8_t>* out) {
  std::uint8_t state = 0;
  if (flags & pc::machine::kRxBreak)
    state |= comport::kLineBreak;
  if (flags & pc::machine::kRxFramingError)
    state |= comport::kLineFramingError;
  if (flags & pc::machine::kRxParityError)
    state |= comport::kLineParityError;
  // With the mask at its initial 0 nothing is notified. With a mask of 0x10, a break that also
  // carries a framing error (0x18) is notified as 0x10.
  state &= linestate_mask_;
  if (state)
    reply(comport::kNotifyLinestate, &state, 1, out);
  if (!(flags & pc::machine::kRxBreak)) {
    // Gathered first, so that emit() holds or drops the character together with its escape or its
    // NUL.
    std::vector<std::uint8_t> bytes;
    telnet_data(byte, &bytes);
    if (byte == kCr && us_.binary == Option::kNo)
      bytes.push_back(kNul);
    emit(bytes, out);
  }
}

}  // namespace sensor_program
