// quarn-sensor under clients it cannot keep up with, for SECONDS each: a flood of version
// requests never read, a flood of set frames, one of read requests, a slow reader, and 200
// connections at once. For each it prints what the client got in, the sensor's peak memory
// (VmHWM), its CPU time, the size of its record and of its log on stderr, and how long it
// took to end after TERM, which comes while the flood goes on.
//   bench_sensor_flood [SECONDS]   (default 10)
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/outside/numbers.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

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
  poll(&p, 1, 5000);
  return s;
}

long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field + ":") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return -1;
}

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

struct Client {
  const char* name;
  Bytes chunk;
  int read_every;  // 0: never reads
  int connections;
};

void run(const Client& client, double seconds) {
  test_support::SensorProgram sensor = test_support::SensorProgram::tcp("binary");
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
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  pid_t pid = sensor.child().pid();
  long peak_kb = status_kb(pid, "VmHWM");
  double cpu = cpu_seconds(pid);
  Clock::time_point term = Clock::now();
  sensor.child().signal(SIGTERM);
  sensor.child().finish();
  double latency = std::chrono::duration<double>(Clock::now() - term).count();
  stop = true;
  flood.join();
  for (int fd : sockets)
    close(fd);
  std::size_t record = sensor.record().size();
  std::printf(
      "%-14s in %8.2f MB  peak memory %8.1f MB  CPU %6.2f s  record %9.3f MB  "
      "stderr %9.3f MB  TERM to end %6.3f s\n",
      client.name, sent / 1e6, peak_kb / 1024.0, cpu, record / 1e6,
      sensor.child().err().size() / 1e6, latency);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  if (argc > 1 && !pc::host::read_number(argv[1], 0.1, 3600, true, &seconds)) {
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
