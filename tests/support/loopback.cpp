/*
 * Finds loopback ports by binding sockets to them and closing them again. One function lets the
 * kernel choose; the other searches below the ephemeral range. Neither keeps the port reserved
 * after it returns.
 */
#include "tests/support/loopback.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>

namespace test_support {

int unused_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 in the address makes the kernel pick a free one, which getsockname then reports.
  bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<struct sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

int port_to_come_back_to() {
  int first_ephemeral = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // If the file cannot be opened, the start value 32768 stays.
  range >> first_ephemeral;
  constexpr int kLowest = 10000;
  if (first_ephemeral <= kLowest + 1)
    return 0;
  // Tests that run at once start from different ports.
  int span = first_ephemeral - kLowest;
  // With 32768 the span is 22768, so process 30000 starts at offset 7232, port 17232; the search
  // wraps round and tries each port once.
  int start = static_cast<int>(getpid()) % span;
  for (int i = 0; i < span; ++i) {
    int port = kLowest + (start + i) % span;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets the bind succeed over old connections in TIME_WAIT, while a port with a listener is
    // still refused.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool free = bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (free)
      return port;
  }
  return 0;
}

}  // namespace test_support
