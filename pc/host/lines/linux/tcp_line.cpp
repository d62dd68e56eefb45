#include "pc/host/lines/linux/tcp_line.h"

namespace pc::host {

TcpLine::TcpLine(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, where, "quarn-sensor --listen " + where) {}

bool TcpLine::connected(int, bool, std::string*) {
  receiver_ = NullmodemReceiver();
  return true;
}

bool TcpLine::apply_state(int, bool dtr, bool rts, bool break_on) {
  std::vector<std::uint8_t> pair;
  line_codecs::nullmodem_state(nullmodem_bits(dtr, rts, break_on), &pair);
  // Queued behind the data, so it never overtakes it; the queue goes out in one write, which
  // keeps the pair whole (split across segments it is misread).
  queue(pair.data(), pair.size());
  return true;
}

void TcpLine::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  line_codecs::nullmodem_data(byte, out);
}

void TcpLine::decode(const std::uint8_t* bytes, std::size_t n) {
  RxChar c;
  bool foreign = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (receiver_.feed(bytes[i], &c, &foreign))
      received(c);
  }
  if (foreign && !told_telnet_) {
    told_telnet_ = true;
    say(("answers in Telnet, not in nullmodem framing: it is an RFC 2217 or Telnet port; use "
         "rfc2217://" +
         where())
            .c_str());
  }
}

}  // namespace pc::host
