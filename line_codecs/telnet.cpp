/*
 * Separates a Telnet byte stream into data, option negotiation and subnegotiations, and encodes
 * the same for sending. feed() is a state machine over in_, handling one byte per call and keeping
 * partial commands in verb_ and sb_. Option states sit in ours_ and theirs_, indexed like the rows
 * of the caller's table; they decide what negotiate() answers and how a CR is treated in both
 * directions.
 */
#include "line_codecs/telnet.h"

namespace line_codecs::telnet {

const OptionRow* Parser::row(std::uint8_t code) const {
  // The state arrays have kMaxOptions entries, so rows past the eighth are treated as unknown
  // options.
  for (std::size_t i = 0; i < n_ && i < kMaxOptions; ++i) {
    if (rows_[i].code == code)
      return &rows_[i];
  }
  return nullptr;
}

OptionState Parser::state(std::uint8_t code, bool ours) const {
  const OptionRow* r = row(code);
  if (!r)
    return OptionState::kNo;
  std::size_t i = static_cast<std::size_t>(r - rows_);
  return ours ? ours_[i] : theirs_[i];
}

OptionState* Parser::slot(std::uint8_t code, bool ours) {
  const OptionRow* r = row(code);
  if (!r)
    return nullptr;
  std::size_t i = static_cast<std::size_t>(r - rows_);
  return ours ? &ours_[i] : &theirs_[i];
}

void Parser::start(std::vector<std::uint8_t>* out) {
  const OptionRow* rows = rows_;
  std::size_t n = n_;
  *this = Parser(rows, n);
  // WILL before DO for each option, in the table's order.
  for (std::size_t i = 0; i < n_ && i < kMaxOptions; ++i) {
    if (rows_[i].ask_us) {
      ours_[i] = OptionState::kWantYes;
      out->insert(out->end(), {kIac, kWill, rows_[i].code});
    }
    if (rows_[i].ask_them) {
      theirs_[i] = OptionState::kWantYes;
      out->insert(out->end(), {kIac, kDo, rows_[i].code});
    }
  }
}

TelnetEvent Parser::negotiate(std::uint8_t verb, std::uint8_t code,
                              std::vector<std::uint8_t>* out) {
  bool ours = verb == kDo || verb == kDont;
  bool on = verb == kDo || verb == kWill;
  const OptionRow* r = row(code);
  // DO and DONT concern our side, WILL and WONT theirs. A row that asks for an option must also
  // allow it in the same direction, or the far end's consent is refused here.
  OptionState* o = r && (ours ? r->let_us : r->let_them) ? slot(code, ours) : nullptr;
  if (!o) {
    if (on)
      out->insert(out->end(), {kIac, ours ? kWont : kDont, code});
    return {};
  }
  OptionState was = *o;
  *o = on ? OptionState::kYes : OptionState::kNo;
  // Silent when this settles our own request or repeats the current state. An unrequested WILL 3
  // gets DO 3 and kEnabled; a second WILL 3 gets nothing.
  if (was == OptionState::kWantYes || (was == OptionState::kYes) == on)
    return {};
  out->insert(out->end(), {kIac, ours ? (on ? kWill : kWont) : (on ? kDo : kDont), code});
  if (on)
    return {TelnetEvent::kEnabled, code};
  return {};
}

TelnetEvent Parser::character(std::uint8_t byte) {
  bool after_cr = after_cr_;
  after_cr_ = byte == kCr;
  // Tests for kNo, so while BINARY is still being asked for the NUL passes as data. After a
  // refusal, 0D 00 41 yields 0D and 41.
  if (after_cr && byte == kNul && them(kOptBinary) == OptionState::kNo)
    return {};
  return {TelnetEvent::kData, byte};
}

TelnetEvent Parser::feed(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  switch (in_) {
    case In::kData:
      if (byte == kIac) {
        in_ = In::kIac;
        return {};
      }
      return character(byte);
    case In::kIac:
      in_ = In::kData;
      if (byte == kIac)
        return character(byte);
      if (byte == kSb) {
        sb_len_ = 0;
        in_ = In::kSb;
      } else if (byte >= kWill) {
        // What is left here is WILL to DONT, 251 to 254, as 255 was handled above. The option code
        // is the next byte.
        verb_ = byte;
        in_ = In::kVerb;
      }
      return {};  // NOP, GA and the other commands mean nothing on a serial line
    case In::kVerb:
      in_ = In::kData;
      return negotiate(verb_, byte, out);
    case In::kSb:
      if (byte == kIac)
        in_ = In::kSbIac;
      else if (sb_len_ < kMaxSubnegotiation)
        sb_[sb_len_++] = byte;
      return {};
    case In::kSbIac:
      if (byte == kIac) {
        in_ = In::kSb;
        if (sb_len_ < kMaxSubnegotiation)
          sb_[sb_len_++] = byte;
        return {};
      }
      // The byte that ends the subnegotiation is consumed, whatever it is. The body stays readable
      // until the next IAC SB resets sb_len_.
      in_ = In::kData;
      return {TelnetEvent::kSubnegotiation};
  }
  return {};
}

void Parser::data(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  if (byte == kIac)
    out->push_back(kIac);
  out->push_back(byte);
}

void Parser::subnegotiate(std::uint8_t option, const std::uint8_t* body, std::size_t n,
                          std::vector<std::uint8_t>* out) {
  out->insert(out->end(), {kIac, kSb, option});
  for (std::size_t i = 0; i < n; ++i)
    data(body[i], out);
  out->insert(out->end(), {kIac, kSe});
}

void Parser::write(std::uint8_t byte, std::vector<std::uint8_t>* out) const {
  data(byte, out);
  if (byte == kCr && us(kOptBinary) == OptionState::kNo)
    out->push_back(kNul);
}

}  // namespace line_codecs::telnet
