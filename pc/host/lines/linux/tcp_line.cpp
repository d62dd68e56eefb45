#include "pc/host/lines/linux/tcp_line.h"

namespace pc::host {

TcpLine::TcpLine(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, where, "quarn-sensor --listen " + where) {}

bool TcpLine::connected(int, bool, std::string*) {
  decoder_ = line_codecs::NullmodemDecoder();
  far_state_ = 0;
  return true;
}

bool TcpLine::apply_state(int, bool dtr, bool rts, bool break_on) {
  std::vector<std::uint8_t> pair;
  line_codecs::nullmodem_state(
      static_cast<std::uint8_t>((rts ? line_codecs::kNullmodemRts : 0) |
                                (dtr ? line_codecs::kNullmodemDtr : 0) |
                                (break_on ? line_codecs::kNullmodemBreak : 0)),
      &pair);
  // Queued behind the data, so it never overtakes it; the queue goes out in one write, which
  // keeps the pair whole (split across segments it is misread).
  queue(pair.data(), pair.size());
  return true;
}

void TcpLine::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  line_codecs::nullmodem_data(byte, out);
}

void TcpLine::decode(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    line_codecs::Event e = decoder_.feed(bytes[i]);
    switch (e.kind) {
      case line_codecs::Event::kData:
        received({e.value, 0});
        break;
      case line_codecs::Event::kState:
        // A break is the character a receiver reads for it, once, as the break bit comes on.
        if ((e.value & line_codecs::kNullmodemBreak) &&
            !(far_state_ & line_codecs::kNullmodemBreak))
          received({0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError});
        far_state_ = e.value;
        break;
      case line_codecs::Event::kForeign:
        if (!told_telnet_) {
          told_telnet_ = true;
          say(("answers in Telnet, not in nullmodem framing: it is an RFC 2217 or Telnet "
               "port; use rfc2217://" +
               where())
                  .c_str());
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace pc::host
