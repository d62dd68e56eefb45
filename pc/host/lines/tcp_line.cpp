#include "pc/host/lines/tcp_line.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pch {

namespace {

// How long a connect may take: at the first access the program waits for it; a reconnect
// runs on the device thread, which must not stall the clock for long.
constexpr int kFirstConnectMillis = 5000;
constexpr int kReconnectMillis = 100;

bool split(const std::string& where, std::string* host, std::string* port) {
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size())
    return false;
  *host = where.substr(0, colon);
  *port = where.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  return true;
}

// Connects `s` (non-blocking) to `a` within `millis`; 0 or the errno of the failure.
int connect_within(int s, const struct addrinfo* a, int millis) {
  if (connect(s, a->ai_addr, a->ai_addrlen) == 0)
    return 0;
  if (errno != EINPROGRESS)
    return errno;
  struct pollfd p = {s, POLLOUT, 0};
  int n;
  do {
    n = poll(&p, 1, millis);
  } while (n < 0 && errno == EINTR);
  if (n == 0)
    return ETIMEDOUT;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    return errno;
  return err;
}

}  // namespace

bool TcpLine::valid_address(const std::string& variable, const std::string& where,
                            std::string* error) {
  std::string host, port;
  if (split(where, &host, &port))
    return true;
  *error = variable + ": tcp: wants HOST:PORT, not '" + where + "'";
  return false;
}

TcpLine::TcpLine(std::string variable, std::string where)
    : DeviceLine(std::move(variable), "tcp:" + where), where_(std::move(where)) {
  split(where_, &host_name_, &port_);
}

TcpLine::~TcpLine() {
  close_now();
}

int TcpLine::open_device(bool first, std::string* error) {
  const std::string& v = variable();
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  int rc = getaddrinfo(host_name_.c_str(), port_.c_str(), &hints, &found);
  if (rc != 0) {
    *error = v + ": cannot find " + where_ + ": " + gai_strerror(rc) + "; check " + v;
    return -1;
  }
  int err = 0;
  int s = -1;
  for (struct addrinfo* a = found; a && s < 0; a = a->ai_next) {
    s = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (s < 0) {
      err = errno;
      continue;
    }
    err = connect_within(s, a, first ? kFirstConnectMillis : kReconnectMillis);
    if (err != 0) {
      close(s);
      s = -1;
    }
  }
  freeaddrinfo(found);
  if (s < 0) {
    *error = v + ": cannot connect to " + where_ + ": " + std::strerror(err) +
             "; start the far end first (for example: quarn-sensor --listen " + where_ +
             "), or correct " + v;
    return -1;
  }
  // A state message and the data around it must not wait for one another in the stack.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  decoder_ = NullmodemDecoder();
  return s;
}

void TcpLine::close_device(int fd) {
  close(fd);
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

ssize_t TcpLine::write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) {
  return send(fd, bytes, n, MSG_NOSIGNAL);
}

}  // namespace pch
