// Break timing and CPU of real-time loads over a TCP line: quarn001 against quarn-sensor,
// the widths of the break phases as the sensor recorded them, and the loader's CPU time
// over the wall time of the load.
//   bench_tcp_load [LOADS]   (default 3)
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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

}  // namespace

int main(int argc, char** argv) {
  int loads = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<double> deviations;
  double cpu = 0, wall = 0;
  int accepted = 0;
  for (int i = 0; i < loads; ++i) {
    test_support::SensorProgram sensor = test_support::SensorProgram::tcp("default");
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
  if (deviations.empty()) {
    std::fprintf(stderr, "bench_tcp_load: no break phases recorded\n");
    return 1;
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
  return accepted == loads ? 0 : 1;
}
