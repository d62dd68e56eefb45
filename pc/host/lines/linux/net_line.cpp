#include "pc/host/lines/linux/net_line.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "pc/host/lines/net_address.h"

namespace pc::host {

namespace {

// How long the connect at the first access may take; the program waits for it.
constexpr int kFirstConnectMillis = 5000;

}  // namespace

// Connects `s` (non-blocking) to `a` within `millis`; 0 or the errno of the failure.
int NetLine::connect_within(int s, const Address& a, int millis) {
  if (connect(s, reinterpret_cast<const struct sockaddr*>(&a.storage), a.length) == 0)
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

NetLine::NetLine(std::string variable, std::string kind, std::string where,
                 std::string server_example)
    : DeviceLine(variable, kind + where),
      kind_(std::move(kind)),
      where_(std::move(where)),
      server_example_(std::move(server_example)) {
  split_net_address(where_, &host_name_, &port_);
}

NetLine::~NetLine() {
  close_now();
}

std::string NetLine::subject() const {
  return variable() + ": " + kind_ + where_;
}

int NetLine::open_device(bool first, std::string* error) {
  if (!first)
    return reconnect();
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
  addresses_.clear();
  for (struct addrinfo* a = found; a; a = a->ai_next) {
    Address address;
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    address.family = a->ai_family;
    addresses_.push_back(address);
  }
  freeaddrinfo(found);
  int err = 0;
  int s = -1;
  for (const Address& a : addresses_) {
    s = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) {
      err = errno;
      continue;
    }
    err = connect_within(s, a, kFirstConnectMillis);
    if (err == 0)
      break;
    close(s);
    s = -1;
  }
  if (s < 0) {
    *error = v + ": cannot connect to " + where_ + ": " + std::strerror(err) +
             "; start the far end first (for example: " + server_example_ + "), or correct " + v;
    return -1;
  }
  if (!ready(s, true, error)) {
    close(s);
    return -1;
  }
  return s;
}

// On the device thread, which keeps the machine's clock: neither a name lookup (the
// addresses are those found at the first access) nor a connect is waited for. Each attempt
// tries the next address.
int NetLine::reconnect() {
  if (addresses_.empty())
    return -1;
  const Address& a = addresses_[next_address_++ % addresses_.size()];
  int s = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s < 0)
    return -1;
  if (connect(s, reinterpret_cast<const struct sockaddr*>(&a.storage), a.length) == 0) {
    std::string ignored;  // a failed retry says nothing more
    if (ready(s, false, &ignored))
      return s;
  } else if (errno == EINPROGRESS) {
    opening_in_background();
    return s;
  }
  close(s);
  return -1;
}

int NetLine::finish_open(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    return errno;
  if (err != 0)
    return err;
  std::string ignored;
  return ready(fd, false, &ignored) ? 0 : EPROTO;
}

bool NetLine::ready(int fd, bool first, std::string* error) {
  // Line conditions and the data around them must not wait for one another in the stack.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return connected(fd, first, error);
}

void NetLine::close_device(int fd) {
  close(fd);
}

ssize_t NetLine::write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) {
  return send(fd, bytes, n, MSG_NOSIGNAL);
}

}  // namespace pc::host
