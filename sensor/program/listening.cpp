/*
 * Opens the listening socket and then hands out its connections one at a time. The port is
 * announced on stdout only once the socket listens, so a program that reads it can connect at
 * once. Waiting is done in short polls, which lets a stop flag or a deadline end it without a
 * connection.
 */
#include "sensor/program/listening.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include "sensor/program/real_line.h"

namespace sensor_program {

using pc::machine::kNever;
using pc::machine::Nanos;

namespace {

// True once a connection or a socket condition is pending; false on stop, deadline or a poll
// failure, which the caller tells apart itself.
bool wait_readable(int fd, Nanos deadline, const volatile std::sig_atomic_t* stop) {
  while (!*stop) {
    Nanos left = deadline == kNever ? 200000000 : deadline - monotonic_nanos();
    if (left <= 0)
      return false;
    // Capped at about 200 ms so that a stop signal landing between the flag test and the poll is
    // still seen soon. The added millisecond rounds up: 500000 ns left would otherwise give a poll
    // of 0 ms and a busy loop.
    int ms = static_cast<int>(left > 200000000 ? 200 : left / 1000000 + 1);
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r > 0)
      return true;
    if (r < 0 && errno != EINTR)
      return false;
  }
  return false;
}

}  // namespace

int listen_tcp(const std::string& where, const std::string& host, const std::string& port) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* ai = nullptr;
  // With AI_PASSIVE a null host yields the wildcard address.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &ai);
  if (rc != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot listen on %s: %s\n", where.c_str(),
                 gai_strerror(rc));
    return -1;
  }
  int ls = -1;
  int err = 0;
  for (struct addrinfo* a = ai; a && ls < 0; a = a->ai_next) {
    // Non-blocking because a connection may vanish between poll and accept4, which would then
    // block past the stop flag and the deadline.
    ls = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (ls < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The first address that both binds and listens wins; if none does, the last error is the one
    // reported.
    if (bind(ls, a->ai_addr, a->ai_addrlen) != 0 || listen(ls, 1) != 0) {
      err = errno;
      close(ls);
      ls = -1;
    }
  }
  freeaddrinfo(ai);
  if (ls < 0) {
    std::fprintf(stderr, "quarn-sensor: cannot listen on %s: %s\n", where.c_str(), strerror(err));
    return -1;
  }
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  getsockname(ls, reinterpret_cast<struct sockaddr*>(&addr), &len);
  // Read back from the socket, since port 0 leaves the choice to the kernel.
  unsigned bound = addr.ss_family == AF_INET6
                       ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port)
                       : ntohs(reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port);
  std::printf("%u\n", bound);
  // Stdout is buffered when it is a pipe, so a waiting reader would not see the port without this.
  std::fflush(stdout);
  return ls;
}

int accept_peer(int listening, const std::string& where, Nanos deadline,
                const volatile std::sig_atomic_t* stop) {
  int fd = -1;
  // A connection that was reset before it was taken is no peer: wait for the next.
  while (fd < 0 && wait_readable(listening, deadline, stop)) {
    fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != ECONNABORTED && errno != EAGAIN && errno != EINTR && errno != EPROTO)
      break;
  }
  // Stop and deadline also leave fd at -1 but are normal ends, so they stay silent.
  if (fd < 0 && !*stop && (deadline == kNever || monotonic_nanos() < deadline)) {
    std::fprintf(stderr, "quarn-sensor: accept on %s failed: %s\n", where.c_str(), strerror(errno));
  }
  if (fd >= 0) {
    int one = 1;
    // Sends small writes at once instead of holding them back until earlier data is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

}  // namespace sensor_program
