// quarn-sensor under clients it cannot keep up with, for SECONDS each: a flood of version
// requests never read, a flood of set frames, one of read requests, a slow reader, and 200
// connections at once. For each it prints what the client got in, the sensor's peak memory
// (VmHWM), its CPU time, the size of its record and of its log on stderr, and how long it
// took to end after TERM, which comes while the flood goes on.
//   bench_sensor_flood [SECONDS]   (default 10)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "outside/numbers.h"
#include "tests/support/files.h"
#include "tests/support/hostile_clients.h"
#include "tests/support/programs.h"

namespace {

using test_support::Client;
using test_support::frame;
using test_support::repeated;
using test_support::set_frame;
using Clock = std::chrono::steady_clock;

double cpu_seconds(pid_t pid) {
  std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::size_t at = stat.rfind(')');
  if (at == std::string::npos)
    return -1;
  unsigned long long utime = 0, stime = 0;
  std::sscanf(stat.c_str() + at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
              &utime, &stime);
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void run(const Client& client, double seconds) {
  test_support::SensorProgram sensor = test_support::SensorProgram::tcp("binary");
  std::vector<int> sockets;
  for (int i = 0; i < client.connections; ++i)
    sockets.push_back(test_support::connect_to(sensor.port(), 5000));
  int s = sockets[0];
  test_support::Flood flood(client, s);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  pid_t pid = sensor.child().pid();
  long peak_kb = test_support::peak_memory_kb(pid);
  double cpu = cpu_seconds(pid);
  Clock::time_point term = Clock::now();
  sensor.child().signal(SIGTERM);
  sensor.child().finish();
  double latency = std::chrono::duration<double>(Clock::now() - term).count();
  flood.stop();
  for (int fd : sockets)
    close(fd);
  std::size_t record = sensor.record().size();
  std::printf(
      "%-14s in %8.2f MB  peak memory %8.1f MB  CPU %6.2f s  record %9.3f MB  "
      "stderr %9.3f MB  TERM to end %6.3f s\n",
      client.name, flood.sent() / 1e6, peak_kb / 1024.0, cpu, record / 1e6,
      sensor.child().err().size() / 1e6, latency);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  if (argc > 1 && !outside::read_number(argv[1], 0.1, 3600, true, &seconds)) {
    std::fprintf(stderr, "bench_sensor_flood: '%s' is not a number of seconds (0.1 to 3600)\n",
                 argv[1]);
    return 1;
  }
  const Client clients[] = {
      {"version flood", repeated(frame(0x1F, {}), 1024), 0, 1},
      {"set flood", repeated(set_frame(), 64), 0, 1},
      {"read flood", repeated(frame(0x8E, {0x11}), 1024), 0, 1},
      {"slow reader", repeated(frame(0x1F, {}), 16), 1, 1},
      {"200 connects", repeated(frame(0x1F, {}), 1024), 0, 200},
  };
  std::printf("quarn-sensor, %.1f s of each client, TERM while it goes on\n", seconds);
  for (const Client& c : clients)
    run(c, seconds);
  return 0;
}
