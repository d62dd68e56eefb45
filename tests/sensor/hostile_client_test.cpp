// quarn-sensor under clients it cannot keep up with: a flood of requests that is never read,
// a flood of set frames, one of read requests, a reader that takes its answers slowly, and a
// crowd of connections. Whatever they do, the sensor's memory, its record and its log stay
// bounded, and TERM ends it while the flood goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/hostile_clients.h"
#include "tests/support/programs.h"

namespace {

using test_support::Client;
using test_support::connect_to;
using test_support::frame;
using test_support::repeated;
using test_support::set_frame;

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

class HostileClient : public testing::TestWithParam<Client> {};

TEST_P(HostileClient, LeavesTheSensorBoundedAndTermEndsIt) {
  const Client& client = GetParam();
  test_support::SensorProgram sensor = test_support::SensorProgram::tcp("binary");
  ASSERT_GT(sensor.port(), 0);
  std::vector<int> sockets;
  // The sensor serves one peer at a time: the rest of a crowd wait to be taken.
  for (int i = 0; i < client.connections; ++i)
    sockets.push_back(connect_to(sensor.port(), i == 0 ? test_support::kGuardMs : 0));
  int s = sockets[0];

  test_support::Flood flood(client, s);
  double began = seconds_now();
  while (seconds_now() - began < kFloodSeconds) {
    struct timespec nap = {0, 50000000};
    nanosleep(&nap, nullptr);
  }
  long memory_kb = test_support::peak_memory_kb(sensor.child().pid());
  // TERM while the flood goes on: the sensor must end of itself, before the client stops.
  sensor.child().signal(SIGTERM);
  int exit_code = sensor.child().finish();
  double elapsed = seconds_now() - began;
  flood.stop();
  for (int fd : sockets)
    close(fd);

  EXPECT_EQ(exit_code, 0) << sensor.child().err();
  EXPECT_GT(memory_kb, 0);
  EXPECT_LT(memory_kb, kMemoryBoundKb);
  EXPECT_GT(flood.sent(), 0);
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
