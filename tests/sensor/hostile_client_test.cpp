// quarn-sensor under clients it cannot keep up with: a flood of requests that is never read,
// a flood of set frames, one of read requests, a reader that takes its answers slowly, and a
// crowd of connections. Whatever they do, the sensor's memory, its record and its log stay
// bounded, and TERM ends it while the flood goes on.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// How long each client goes at it before TERM comes: a length of the load, not a measure.
constexpr double kFloodSeconds = 2.0;
// The sensor's own memory, at its peak (VmHWM): a few megabytes of program and buffers.
constexpr long kMemoryBoundKb = 64 * 1024;
// One character at 9600 baud, 8O1: the sensor's receiver takes no more than one in this time.
constexpr double kCharSeconds = 11.0 / 9600;
// The longest record line a received character can cause (a frame, a send, a drop).
constexpr double kRecordBytesPerChar = 300;
// The log says at most 20 frames a second and one line for the rest.
constexpr double kLogLinesPerSecond = 21;
constexpr double kLogLineBytes = 120;

double seconds_now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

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

Bytes set_frame() {
  Bytes p = {0x10, 0x00, 0x80};
  for (int i = 0; i < 128; ++i)
    p.push_back(static_cast<std::uint8_t>(i));
  return frame(0x8E, p);
}

int connect_to(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  struct pollfd p = {s, POLLOUT, 0};
  poll(&p, 1, test_support::kGuardMs);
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

struct Client {
  const char* name;
  Bytes chunk;      // sent again and again, as fast as the connection takes it
  int read_every;   // 0: never reads; else reads a little every this many sends
  int connections;  // all opened at once; the first is the one that floods
};

void PrintTo(const Client& c, std::ostream* os) {
  *os << c.name;
}

class HostileClient : public testing::TestWithParam<Client> {};

TEST_P(HostileClient, LeavesTheSensorBoundedAndTermEndsIt) {
  const Client& client = GetParam();
  test_support::SensorProgram sensor = test_support::SensorProgram::tcp("binary");
  ASSERT_GT(sensor.port(), 0);
  std::vector<int> sockets;
  for (int i = 0; i < client.connections; ++i)
    sockets.push_back(connect_to(sensor.port()));
  int s = sockets[0];

  std::atomic<bool> stop{false};
  std::atomic<long long> sent{0};
  std::thread flood([&] {
    std::uint8_t sink[16];
    for (int n = 0; !stop; ++n) {
      ssize_t w = send(s, client.chunk.data(), client.chunk.size(), MSG_NOSIGNAL);
      if (w > 0)
        sent += w;
      if (client.read_every != 0 && n % client.read_every == 0)
        recv(s, sink, sizeof sink, MSG_DONTWAIT);
      if (w <= 0) {
        struct pollfd p = {s, POLLOUT, 0};
        poll(&p, 1, 10);
      }
    }
  });
  double began = seconds_now();
  while (seconds_now() - began < kFloodSeconds) {
    struct timespec nap = {0, 50000000};
    nanosleep(&nap, nullptr);
  }
  long memory_kb = peak_memory_kb(sensor.child().pid());
  // TERM while the flood goes on: the sensor must end of itself, before the client stops.
  sensor.child().signal(SIGTERM);
  int exit_code = sensor.child().finish();
  double elapsed = seconds_now() - began;
  stop = true;
  flood.join();
  for (int fd : sockets)
    close(fd);

  EXPECT_EQ(exit_code, 0) << sensor.child().err();
  EXPECT_GT(memory_kb, 0);
  EXPECT_LT(memory_kb, kMemoryBoundKb);
  EXPECT_GT(sent.load(), 0);
  std::string record = sensor.record();
  EXPECT_NE(record.find(" frame "), std::string::npos) << "the sensor heard nothing";
  EXPECT_LT(static_cast<double>(record.size()),
            (elapsed / kCharSeconds + 100) * kRecordBytesPerChar);
  EXPECT_LT(static_cast<double>(sensor.child().err().size()),
            (elapsed + 2) * kLogLinesPerSecond * kLogLineBytes)
      << sensor.child().err().substr(0, 2000);
}

const Client kClients[] = {
    {"version_flood", repeated(frame(0x1F, {}), 1024), 0, 1},
    {"set_flood", repeated(set_frame(), 64), 0, 1},
    {"read_flood", repeated(frame(0x8E, {0x11}), 1024), 0, 1},
    {"slow_reader", repeated(frame(0x1F, {}), 16), 1, 1},
    {"crowd", repeated(frame(0x1F, {}), 1024), 0, 200},
};

INSTANTIATE_TEST_SUITE_P(Clients, HostileClient, testing::ValuesIn(kClients),
                         [](const testing::TestParamInfo<Client>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
