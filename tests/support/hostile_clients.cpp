/*
 * Builds the byte frames hostile clients send, opens their connections and floods one of them from
 * a background thread. The thread repeats the client's chunk until stop() sets the shared flag and
 * joins it. It works on the caller's Client and descriptor, so both must outlive the Flood.
 */
#include "tests/support/hostile_clients.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <string>

namespace test_support {

// The id is not doubled, only the payload: id 0x8E with payload 10 05 becomes 10 8E 10 10 05 10
// 03.
Bytes frame(std::uint8_t id, const Bytes& payload) {
  Bytes f = {0x10, id};
  for (std::uint8_t b : payload) {
    f.push_back(b);
    if (b == 0x10)
      f.push_back(b);
  }
  f.push_back(0x10);
  f.push_back(0x03);
  return f;
}

Bytes repeated(const Bytes& one, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i)
    all.insert(all.end(), one.begin(), one.end());
  return all;
}

// The payload has 131 bytes, two of them 0x10 (the first, and data byte 16), so the frame is 137
// bytes long.
Bytes set_frame() {
  Bytes p = {0x10, 0x00, 0x80};
  for (int i = 0; i < 128; ++i)
    p.push_back(static_cast<std::uint8_t>(i));
  return frame(0x8E, p);
}

int connect_to(int port, int guard_ms) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  struct pollfd p = {s, POLLOUT, 0};
  // The non-blocking connect returns before the handshake is over; the socket turns writable when
  // the attempt has ended.
  poll(&p, 1, guard_ms);
  return s;
}

long peak_memory_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  long kb = 0;
  while (status >> key) {
    if (key == "VmHWM:") {
      status >> kb;
      return kb;
    }
  }
  return -1;
}

void PrintTo(const Client& client, std::ostream* os) {
  *os << client.name;
}

Flood::Flood(const Client& client, int fd)
    : thread_([this, &client, fd] {
        std::uint8_t sink[16];
        for (int n = 0; !stop_; ++n) {
          // Without MSG_NOSIGNAL, a peer that has closed the connection would end the whole test
          // process with SIGPIPE.
          ssize_t w = send(fd, client.chunk.data(), client.chunk.size(), MSG_NOSIGNAL);
          if (w > 0)
            sent_ += w;
          if (client.read_every != 0 && n % client.read_every == 0)
            recv(fd, sink, sizeof sink, MSG_DONTWAIT);
          if (w <= 0) {
            struct pollfd p = {fd, POLLOUT, 0};
            // The wait is cut to 10 ms so that stop() is noticed even when the peer never reads
            // again.
            poll(&p, 1, 10);
          }
        }
      }) {}

Flood::~Flood() {
  stop();
}

void Flood::stop() {
  stop_ = true;
  // After an explicit stop() the destructor calls this again, and joining a thread twice would
  // throw.
  if (thread_.joinable())
    thread_.join();
}

}  // namespace test_support
