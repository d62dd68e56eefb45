/*
 * Carries Telnet connections to a server while following the negotiation in both directions. One
 * thread, run(), owns all the connections: it polls them, feeds each byte to the scanner of its
 * direction, then forwards the bytes unchanged. What the scanner finds in the server's stream
 * decides whether a subnegotiation in the client's stream is a fault. The test's thread reads the
 * results through an atomic count and a text under a mutex.
 */
#include "tests/support/strict_rfc2217.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace test_support {

namespace {

constexpr std::uint8_t kIac = 255, kSb = 250, kWill = 251, kDo = 253, kDont = 254;
constexpr std::uint8_t kComPort = 44;

// Where a Telnet stream is: in data, after IAC, after IAC and a verb, after IAC SB, inside
// a subnegotiation, after an IAC inside one.
enum class At { kData, kIac, kVerb, kSbOption, kSb, kSbIac };

// Holds the state between bytes, so a sequence split over two reads is still recognised. FF FD 2C
// goes from kData through kIac and kVerb and back, reporting verb 253 and option 44.
struct Scan {
  At at = At::kData;
  std::uint8_t verb = 0;
  // Feeds one byte; sets *verb_out and *option_out when it ends a negotiation, *sb_option
  // when it names a subnegotiation's option.
  void feed(std::uint8_t b, int* verb_out, int* option_out, int* sb_option) {
    switch (at) {
      case At::kData:
        if (b == kIac)
          at = At::kIac;
        return;
      case At::kIac:
        // The four negotiation verbs are consecutive, 251 to 254, so the range takes in 252 too.
        if (b >= kWill && b <= kDont) {
          verb = b;
          at = At::kVerb;
        } else {
          // A doubled IAC is a data byte of 255 and goes back to kData here, like the commands
          // without an option.
          at = b == kSb ? At::kSbOption : At::kData;
        }
        return;
      case At::kVerb:
        *verb_out = verb;
        *option_out = b;
        at = At::kData;
        return;
      case At::kSbOption:
        *sb_option = b;
        at = At::kSb;
        return;
      case At::kSb:
        if (b == kIac)
          at = At::kSbIac;
        return;
      case At::kSbIac:
        at = b == kIac ? At::kSb : At::kData;  // IAC SE ends it
        return;
    }
  }
};

// Each direction is a Telnet stream of its own and needs its own scanner. `agreed` starts false
// for every connection, so a reconnecting client must wait for a new DO.
struct Pair {
  int client, server, number;
  Scan from_client, from_server;
  bool agreed = false;
  std::size_t client_bytes = 0;  // from the client on this connection
};

// Runs on the proxy's only thread, so the other connections stand still while it retries. Each try
// takes a new socket, since one whose connect failed cannot be relied on for another.
int connect_server(int port) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0)
      return s;
    close(s);
    usleep(20000);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

// send() may take only part of the buffer, so it repeats until all is gone. MSG_NOSIGNAL makes a
// closed peer a false result instead of a SIGPIPE that would end the test.
bool write_all(int fd, const std::uint8_t* b, std::size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, b, n, MSG_NOSIGNAL);
    if (k <= 0)
      return false;
    b += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace

// sin_port stays 0, which lets the kernel choose, and getsockname() then tells which port it was.
// If any step fails, port() stays 0. The thread starts last, when listener_ is set.
StrictRfc2217Proxy::StrictRfc2217Proxy(int server_port) : server_port_(server_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener_, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
      listen(listener_, 4) == 0 &&
      getsockname(listener_, reinterpret_cast<struct sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

// run() looks at stop_ at least after each 50 ms poll when idle; the listener must stay open until
// it has returned.
StrictRfc2217Proxy::~StrictRfc2217Proxy() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

std::string StrictRfc2217Proxy::faults() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return faults_;
}

void StrictRfc2217Proxy::fault(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  faults_ += line + "\n";
}

void StrictRfc2217Proxy::run() {
  std::vector<Pair> pairs;
  int taken = 0;
  while (!stop_) {
    // Rebuilt each round in the order of `pairs`: the listener at 0, then client and server of
    // each pair. Pair 2 is at 5 and 6.
    std::vector<struct pollfd> p = {{listener_, POLLIN, 0}};
    for (const Pair& x : pairs) {
      p.push_back({x.client, POLLIN, 0});
      p.push_back({x.server, POLLIN, 0});
    }
    if (poll(p.data(), p.size(), 50) <= 0)
      continue;
    if (p[0].revents & POLLIN) {
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int s = c >= 0 ? connect_server(server_port_) : -1;
      if (s >= 0) {
        pairs.push_back({c, s, ++taken, {}, {}, false, 0});
        // Counted only once the server has been reached; a client whose server never answers is
        // closed and not counted.
        ++carried_;
      } else if (c >= 0) {
        close(c);
      }
      continue;  // the pairs' descriptors have moved
    }
    // Pairs still open are copied here with their scanners and byte counts, so the next round goes
    // on where this one stopped.
    std::vector<Pair> kept;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      Pair& x = pairs[i];
      bool open = true;
      for (int side = 0; side < 2 && open; ++side) {
        const struct pollfd& q = p[1 + 2 * i + static_cast<std::size_t>(side)];
        if (!(q.revents & (POLLIN | POLLHUP | POLLERR)))
          continue;
        std::uint8_t buf[4096];
        ssize_t n = read(q.fd, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        for (ssize_t k = 0; k < n; ++k) {
          // Reset for every byte, because feed() sets them only on the byte that completes
          // something.
          int verb = -1, option = -1, sb = -1;
          if (side == 0) {
            x.from_client.feed(buf[k], &verb, &option, &sb);
            if (sb == kComPort && !x.agreed) {
              // The offset counts from 0 and points at the option byte: a client that opens with
              // FF FA 2C is reported at byte 2. client_bytes grows only after the loop, so adding
              // k is right.
              fault("connection " + std::to_string(x.number) +
                    ": IAC SB COM-PORT-OPTION before the server's DO, at byte " +
                    std::to_string(x.client_bytes + static_cast<std::size_t>(k)));
            }
          } else {
            x.from_server.feed(buf[k], &verb, &option, &sb);
            if (verb == kDo && option == kComPort)
              x.agreed = true;  // before it is passed on: the client cannot answer it sooner
          }
        }
        if (side == 0)
          x.client_bytes += static_cast<std::size_t>(n);
        open = write_all(side == 0 ? x.server : x.client, buf, static_cast<std::size_t>(n));
      }
      if (open) {
        kept.push_back(x);
      } else {
        close(x.client);
        close(x.server);
      }
    }
    pairs.swap(kept);
  }
  for (const Pair& x : pairs) {
    close(x.client);
    close(x.server);
  }
}

}  // namespace test_support
