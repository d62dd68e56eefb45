/*
 * Relays bytes between one loader at a time and the sensor on a single background thread, which
 * starts in the constructor and ends in the destructor. The sensor's side doubles each 0xFF data
 * byte and the loader's side is raw, so serve() converts in both directions. The test's thread
 * talks to it through atomics, and through a mutex over the log of loader bytes that passed_on()
 * searches.
 */
#include "tests/support/raw_port.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "tests/support/loopback.h"

namespace {

int listen_at(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without this the bind after a hang-up could fail while connections of the old listener linger
  // on the same port.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

namespace test_support {

// thread_ is the last member declared, so serve() starts only once the sockets, flags and mutex it
// uses exist.
RawPort::RawPort(int sensor_port)
    : port_(port_to_come_back_to()),
      listener_(listen_at(port_)),
      sensor_(connect_to(sensor_port)),
      thread_([this] { serve(); }) {}
// The descriptors are closed only after the join, since serve() uses them until it returns.
RawPort::~RawPort() {
  stop_ = true;
  thread_.join();
  for (int fd : {listener_.load(), client_.load(), sensor_})
    if (fd >= 0)
      close(fd);
}

// Compares the tail of the log: with 20 bytes logged and 5 wanted, it looks at offset 15. The log
// is checked at least once, even when `ms` is 0.
bool RawPort::passed_on(const std::string& bytes, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    {
      std::lock_guard<std::mutex> hold(to_sensor_mutex_);
      if (to_sensor_.size() >= bytes.size() &&
          to_sensor_.compare(to_sensor_.size() - bytes.size(), bytes.size(), bytes) == 0)
        return true;
    }
    usleep(5000);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

void RawPort::serve() {
  // Kept across reads, because an 0xFF may end one read and its second byte begin the next.
  bool escape = false;
  // A quiet round lasts 5 ms, so 120000 of them make about ten minutes.
  for (int round = 0; !stop_ && round < 120000; ++round) {
    if (hang_up_.exchange(false)) {
      // The listener first: a loader that reconnects at once, as it may, must find the
      // port closed, not wait in the old listener's queue until that goes.
      close(listener_.exchange(-1));
      close(client_.exchange(-1));
      // For these 300 ms nothing listens on the port, and ready() is false.
      usleep(300000);
      listener_ = listen_at(port_);
    }
    struct pollfd p[2] = {{sensor_, POLLIN, 0},
                          {client_ >= 0 ? client_.load() : listener_.load(), POLLIN, 0}};
    if (poll(p, 2, 5) <= 0)
      continue;
    std::uint8_t buf[512];
    std::vector<std::uint8_t> out;
    if (p[0].revents & POLLIN) {
      ssize_t n = read(sensor_, buf, sizeof buf);
      if (n <= 0)
        return;
      // Data to the loader; the sensor's line-state messages stay here.
      for (ssize_t i = 0; i < n; ++i) {
        // FF FF gives one data byte FF; FF 01 gives nothing, as both bytes are dropped.
        if (escape && buf[i] == 0xFF)
          out.push_back(0xFF);
        else if (!escape && buf[i] != 0xFF)
          out.push_back(buf[i]);
        escape = !escape && buf[i] == 0xFF;
      }
      if (client_ >= 0 && !out.empty() && send(client_, out.data(), out.size(), MSG_NOSIGNAL) < 0)
        close(client_.exchange(-1));
    }
    if (!(p[1].revents & (POLLIN | POLLHUP | POLLERR)))
      continue;
    if (client_ < 0) {
      client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      continue;
    }
    ssize_t n = read(client_, buf, sizeof buf);
    if (n <= 0) {
      close(client_.exchange(-1));
      continue;
    }
    {
      // Logged before the doubling below, so passed_on() is asked for the bytes as the loader
      // wrote them.
      std::lock_guard<std::mutex> hold(to_sensor_mutex_);
      to_sensor_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    out.clear();
    // 41 FF 42 goes out as 41 FF FF 42.
    for (ssize_t i = 0; i < n; ++i) {
      out.push_back(buf[i]);
      if (buf[i] == 0xFF)
        out.push_back(0xFF);
    }
    if (send(sensor_, out.data(), out.size(), MSG_NOSIGNAL) < 0)
      return;
  }
}

}  // namespace test_support
