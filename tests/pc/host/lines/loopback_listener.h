// A listening socket on a loopback port the kernel chose, for the tests that play the far end
// of a TCP line themselves.
#ifndef TESTS_PC_HOST_LINES_LOOPBACK_LISTENER_H
#define TESTS_PC_HOST_LINES_LOOPBACK_LISTENER_H

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// Listens with room for `backlog` connections waiting to be accepted; the descriptor goes to
// `listener` and the port to `port`.
inline void listen_on_loopback(int backlog, int* listener, int* port) {
  *listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(*listener, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(*listener, backlog), 0);
  getsockname(*listener, reinterpret_cast<struct sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
}

// Takes the next connection on `listener`, waiting at most `ms`: -1 if none came, so that a
// line that never connects fails its test instead of hanging it.
inline int accept_within(int listener, int ms = 20000) {
  struct pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0)
    return -1;
  return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

#endif
