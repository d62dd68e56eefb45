#include "tests/support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

int unused_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

}  // namespace test_support
