/*
 * Opens and closes the TCP connection under a network line and sends its bytes. open_device
 * resolves the host, tries its addresses in turn with a time limit, and then hands the socket to
 * connected(), where the derived class starts its protocol. The constructor splits the address
 * once, and each open reuses host_name_ and port_.
 */
#include "pc/host/lines/net_line.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace pc::host {

namespace {

// How long a connect may take: at the first access the program waits for it; a reconnect
// runs on the device thread, which must not stall the clock for long.
constexpr int kFirstConnectMillis = 5000;
constexpr int kReconnectMillis = 100;

bool split(const std::string& where, std::string* host, std::string* port) {
  // Splitting at the last colon leaves an IPv6 host whole; its brackets are removed below because
  // getaddrinfo wants the bare address.
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size())
    return false;
  *host = where.substr(0, colon);
  *port = where.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  return port->find_first_of("/?") == std::string::npos;
}

// Connects `s` (non-blocking) to `a` within `millis`; 0 or the errno of the failure.
int connect_within(int s, const struct addrinfo* a, int millis) {
  if (connect(s, a->ai_addr, a->ai_addrlen) == 0)
    return 0;
  if (errno != EINPROGRESS)
    return errno;
  // A non-blocking connect goes on in the background, and the socket becomes writable when it
  // ends, whether it succeeded or not.
  struct pollfd p = {s, POLLOUT, 0};
  int n;
  do {
    n = poll(&p, 1, millis);
  } while (n < 0 && errno == EINTR);
  if (n == 0)
    return ETIMEDOUT;
  // Writable does not mean connected: SO_ERROR tells the outcome, 0 or for example ECONNREFUSED.
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
    return errno;
  return err;
}

}  // namespace

bool NetLine::valid_address(const std::string& variable, const std::string& kind,
                            const std::string& where, std::string* error) {
  std::string host, port;
  if (split(where, &host, &port))
    return true;
  *error = variable + ": " + kind + " wants HOST:PORT, not '" + where + "'";
  return false;
}

NetLine::NetLine(std::string variable, std::string kind, std::string where,
                 std::string server_example)
    : DeviceLine(variable, kind + where),
      kind_(std::move(kind)),
      where_(std::move(where)),
      server_example_(std::move(server_example)) {
  split(where_, &host_name_, &port_);
}

NetLine::~NetLine() {
  // Done here because close_device is virtual and can no longer reach this class from the base
  // destructor.
  close_now();
}

std::string NetLine::subject() const {
  return variable() + ": " + kind_ + where_;
}

int NetLine::open_device(bool first, std::string* error) {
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
    // The limit holds for each address: two silent ones take about 200 ms on a reconnect.
    err = connect_within(s, a, first ? kFirstConnectMillis : kReconnectMillis);
    if (err != 0) {
      close(s);
      s = -1;
    }
  }
  freeaddrinfo(found);
  if (s < 0) {
    *error = v + ": cannot connect to " + where_ + ": " + std::strerror(err) +
             "; start the far end first (for example: " + server_example_ + "), or correct " + v;
    return -1;
  }
  // Line conditions and the data around them must not wait for one another in the stack.
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // When the derived class refuses the connection, the socket is closed here, so connected() must
  // not close it itself.
  if (!connected(s, first, error)) {
    close(s);
    return -1;
  }
  return s;
}

void NetLine::close_device(int fd) {
  close(fd);
}

ssize_t NetLine::write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) {
  // Without MSG_NOSIGNAL, sending to a connection the far end has closed would raise SIGPIPE and
  // by default end the program; now it fails with EPIPE.
  return send(fd, bytes, n, MSG_NOSIGNAL);
}

}  // namespace pc::host
