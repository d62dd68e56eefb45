// Break timing and CPU of real-time loads over a TCP line: quarn001 against quarn-sensor,
// the widths of the break phases as the sensor recorded them, and the loader's CPU time
// over the wall time of the load, for each kind of line: tcp: (nullmodem framing, a break
// as a line-state message) and rfc2217:// (a break as SET-CONTROL).
//   bench_tcp_load [LOADS [KIND...]]   (default 3 loads, KIND tcp and rfc2217)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

constexpr double kTickMs = 65536.0 * 1000.0 / 1193182.0;
constexpr long long kBurstGapNs = 500000000;

double wall_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Every break phase of the record in milliseconds: each pulse's width, and each gap between
// two pulses of a burst.
std::vector<double> phases(const std::string& record) {
  std::vector<double> out;
  long long last_end = -1;
  for (const test_support::RecordEvent& e : test_support::parse_record(record, "break")) {
    long long start = e.number("start"), width = e.number("width");
    if (start < 0)
      continue;
    out.push_back(static_cast<double>(width) / 1e6);
    if (last_end >= 0 && start - last_end < kBurstGapNs)
      out.push_back(static_cast<double>(start - last_end) / 1e6);
    last_end = start + width;
  }
  return out;
}

// Runs `loads` loads over the kind of line and prints its figures; false unless all were
// accepted.
bool measure(const char* kind, int loads) {
  bool rfc2217 = std::strcmp(kind, "rfc2217") == 0;
  std::vector<double> deviations;
  double cpu = 0, wall = 0;
  int accepted = 0;
  for (int i = 0; i < loads; ++i) {
    test_support::SensorProgram sensor = rfc2217 ? test_support::SensorProgram::rfc2217("default")
                                                 : test_support::SensorProgram::tcp("default");
    double started = wall_seconds();
    test_support::Child loader({test_support::loader_path(1)}, {{"QUARN_COM1", sensor.line()}});
    loader.keys("   n");
    loader.close_input();
    int rc = loader.finish();
    wall += wall_seconds() - started;
    cpu += loader.cpu_seconds();
    accepted += rc == 0;
    for (double p : phases(sensor.record()))
      deviations.push_back(std::fabs(p - kTickMs));
  }
  std::printf("== %s line\n", rfc2217 ? "rfc2217://" : "tcp:");
  if (deviations.empty()) {
    std::printf("no break phases recorded\n");
    return false;
  }
  std::sort(deviations.begin(), deviations.end());
  std::printf("loads: %d, accepted: %d\n", loads, accepted);
  std::printf("break phases: %zu, nominal %.4f ms\n", deviations.size(), kTickMs);
  std::printf("deviation from the tick: median %.3f ms (goal < 1), largest %.3f ms (goal < 5)\n",
              deviations[deviations.size() / 2], deviations.back());
  std::size_t over = static_cast<std::size_t>(
      deviations.end() - std::upper_bound(deviations.begin(), deviations.end(), 1.0));
  std::printf("phases more than 1 ms off: %zu\n", over);
  std::printf("loader CPU over wall: %.3f s / %.1f s = %.3f %% (goal < 1)\n", cpu, wall,
              100.0 * cpu / wall);
  return accepted == loads;
}

}  // namespace

int main(int argc, char** argv) {
  int loads = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<const char*> kinds;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "tcp") != 0 && std::strcmp(argv[i], "rfc2217") != 0) {
      std::fprintf(stderr, "bench_tcp_load: unknown kind of line '%s' (known: tcp, rfc2217)\n",
                   argv[i]);
      return 2;
    }
    kinds.push_back(argv[i]);
  }
  if (kinds.empty())
    kinds = {"tcp", "rfc2217"};
  bool all = true;
  for (const char* kind : kinds)
    all = measure(kind, loads) && all;
  return all ? 0 : 1;
}
