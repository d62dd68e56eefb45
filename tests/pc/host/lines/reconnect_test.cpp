// A network line whose far end hangs up between two passes, while the loader waits at "Power
// off and disconnect", and listens again: the line comes back by itself, and the next pass,
// with or without -b, reaches the sensor and loads.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"

namespace {

using test_support::Child;
using test_support::SensorProgram;

int listen_at(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// A raw TCP port in front of quarn-sensor's nullmodem port, as a device server's raw port
// stands in front of a sensor: one connection to the sensor for the whole test (the sensor
// stays powered), the loader's connections served one after another. hang_up() closes the
// listener and the loader's connection, and listens again on the same port.
class RawPort {
 public:
  explicit RawPort(int sensor_port)
      : port_(test_support::port_to_come_back_to()),
        listener_(listen_at(port_)),
        sensor_(connect_to(sensor_port)),
        thread_([this] { serve(); }) {}
  ~RawPort() {
    stop_ = true;
    thread_.join();
    for (int fd : {listener_.load(), client_.load(), sensor_})
      if (fd >= 0)
        close(fd);
  }
  std::string line() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  bool ready() const { return listener_ >= 0 && sensor_ >= 0; }
  void hang_up() { hang_up_ = true; }
  // Waits up to `ms` for what the loader sent the sensor to end with `bytes`.
  bool passed_on(const std::string& bytes, int ms) {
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

 private:
  void serve() {
    bool escape = false;
    for (int round = 0; !stop_ && round < 120000; ++round) {
      if (hang_up_.exchange(false)) {
        // The listener first: a loader that reconnects at once, as it may, must find the
        // port closed, not wait in the old listener's queue until that goes.
        close(listener_.exchange(-1));
        close(client_.exchange(-1));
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
        std::lock_guard<std::mutex> hold(to_sensor_mutex_);
        to_sensor_.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
      }
      out.clear();
      for (ssize_t i = 0; i < n; ++i) {
        out.push_back(buf[i]);
        if (buf[i] == 0xFF)
          out.push_back(0xFF);
      }
      if (send(sensor_, out.data(), out.size(), MSG_NOSIGNAL) < 0)
        return;
    }
  }

  int port_;
  std::atomic<int> listener_;
  int sensor_;
  std::atomic<int> client_{-1};
  std::atomic<bool> stop_{false}, hang_up_{false};
  std::mutex to_sensor_mutex_;
  std::string to_sensor_;  // what the loader sent, as it sent it
  std::thread thread_;
};

struct HangUp {
  const char* name;
  const char* kind;  // tcp, rfc2217 or socket
  bool skip_break;
};

void PrintTo(const HangUp& h, std::ostream* os) {
  *os << h.name;
}

class HangUpBetweenPasses : public ::testing::TestWithParam<HangUp> {};

TEST_P(HangUpBetweenPasses, TheNextPassLoads) {
  const HangUp& h = GetParam();
  std::string kind = h.kind;
  // A sensor that skips the breaks is already in its binary protocol.
  std::string scenario = h.skip_break ? "binary" : "default";
  auto start = kind == "rfc2217" ? SensorProgram::rfc2217 : SensorProgram::tcp;
  int port = kind == "socket" ? 0 : test_support::port_to_come_back_to();
  std::unique_ptr<SensorProgram> sensor =
      std::make_unique<SensorProgram>(start(scenario, port, {}));
  std::unique_ptr<RawPort> raw;
  std::string line = sensor->line();
  if (kind == "socket") {
    raw = std::make_unique<RawPort>(sensor->port());
    ASSERT_TRUE(raw->ready());
    line = raw->line();
  }
  std::vector<std::string> argv = {test_support::loader_path(1)};
  if (h.skip_break)
    argv.push_back("-b");
  Child loader(argv, {{"QUARN_COM1", line}});
  loader.keys("   y");
  ASSERT_TRUE(loader.wait_for("Power off and disconnect")) << loader.out() << loader.err();
  ASSERT_NE(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();

  if (raw) {
    // The loader prompts once the reset command is in its UART, a character or two before
    // it is on the wire, and a technician powers off later than that: the hang-up waits for
    // the command to reach the sensor's side, or the next pass's request runs into its rest.
    ASSERT_TRUE(raw->passed_on("\x10\x1e\x4b\x10\x03", 10000)) << loader.out();
    raw->hang_up();
  } else {
    sensor->child().signal(SIGKILL);
    sensor->child().finish();
  }
  std::string gone = "\nQUARN_COM1: " + line +
                     " went away (unplugged, or the far end hung up); trying again once a second\n";
  for (int i = 0; i < 2000 && loader.err().find(gone) == std::string::npos; ++i)
    loader.ended_within(5);
  ASSERT_EQ(loader.err().compare(0, gone.size(), gone), 0) << loader.err();
  if (!raw) {
    sensor = std::make_unique<SensorProgram>(start(scenario, port, {}));
    ASSERT_EQ(sensor->port(), port);
  }
  // The keys at once: the next pass starts while the line may still be away.
  loader.keys("    n");
  loader.close_input();
  EXPECT_EQ(loader.finish(), 0) << loader.out() << loader.err();
  std::size_t first = loader.out().find("Configuration Accepted!");
  EXPECT_NE(loader.out().find("Configuration Accepted!", first + 1), std::string::npos)
      << loader.out();
  EXPECT_EQ(loader.err(), gone + "\nQUARN_COM1: " + line + " is back\n");
  raw.reset();
  std::string record = sensor->record();
  EXPECT_NE(record.find(" image "), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(NetLines, HangUpBetweenPasses,
                         ::testing::Values(HangUp{"tcp", "tcp", false},
                                           HangUp{"tcp_b", "tcp", true},
                                           HangUp{"rfc2217", "rfc2217", false},
                                           HangUp{"rfc2217_b", "rfc2217", true},
                                           HangUp{"socket_b", "socket", true}),
                         [](const ::testing::TestParamInfo<HangUp>& i) { return i.param.name; });

}  // namespace
