#include "pc/host/lines/linux/tcp_line.h"

namespace pc::host {

TcpLine::TcpLine(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, where, "quarn-sensor --listen " + where) {}

bool TcpLine::connected(int, bool, std::string*) {
  decoder_ = NullmodemDecoder();
  return true;
}

bool TcpLine::apply_state(int, bool dtr, bool rts, bool break_on) {
  const std::uint8_t pair[2] = {
      kNullmodemEscape,
      static_cast<std::uint8_t>((rts ? kNullmodemRts : 0) | (dtr ? kNullmodemDtr : 0) |
                                (break_on ? kNullmodemBreak : 0))};
  // Queued behind the data, so it never overtakes it; the queue goes out in one write, which
  // keeps the pair whole (split across segments it is misread).
  queue(pair, 2);
  return true;
}

void TcpLine::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  std::uint8_t bytes[2];
  std::size_t n = nullmodem_encode(byte, bytes);
  out->insert(out->end(), bytes, bytes + n);
}

void TcpLine::decode(const std::uint8_t* bytes, std::size_t n) {
  RxChar c;
  for (std::size_t i = 0; i < n; ++i) {
    if (decoder_.feed(bytes[i], &c))
      received(c);
  }
}

}  // namespace pc::host
