// How quarn-station scales: N lines over TCP, each against its own quarn-sensor, loaded at
// once by quarn001 children on real time, beside one load by quarn001 alone. For each N: the
// wall time of the batch over the single load's, the CPU time per line (the station and its
// loaders), and every break phase the sensors recorded, as its deviation from the tick.
//   bench_station [N...]   (default 8 32 64 128)
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine/line.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

// Nanoseconds over 1e6 give milliseconds, the unit of the phases it is subtracted from.
const double kTickMs = static_cast<double>(pc::machine::kTickNanos) / 1e6;

// Read from the monotonic clock, so setting the system time during a load does not distort it;
// only the difference of two readings means anything.
double wall_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Batch {
  std::size_t lines = 0, loaded = 0;
  double wall = 0, cpu = 0;
  std::vector<double> deviations;  // ms, sorted

  // Takes the element at the truncated rank, without interpolation, and relies on the vector being
  // sorted. With 32 phases, 0.5 gives index 16 and 0.99 gives 31 (from 31.68), already the
  // largest; the min keeps a fraction of 1 inside the vector. No phases give NaN.
  double at(double fraction) const {
    if (deviations.empty())
      return NAN;
    std::size_t i = static_cast<std::size_t>(fraction * static_cast<double>(deviations.size()));
    return deviations[std::min(i, deviations.size() - 1)];
  }
};

// Early and late breaks count alike, as absolute values. The additions leave the vector unsorted,
// so the caller sorts it after its last record and before at() is used.
void add_phases(Batch* b, const std::string& record) {
  for (double p : test_support::break_phases_ms(record))
    b->deviations.push_back(std::fabs(p - kTickMs));
}

Batch single_load() {
  Batch b;
  b.lines = 1;
  test_support::SensorProgram sensor = test_support::SensorProgram::tcp("default");
  // The sensor is set up before the clock starts, so the wall time covers the loader alone.
  double started = wall_seconds();
  test_support::Child loader({test_support::loader_path(1)}, {{"QUARN_COM1", sensor.line()}},
                             "   n", true);
  b.loaded = loader.finish() == 0;
  b.wall = wall_seconds() - started;
  b.cpu = loader.cpu_seconds();
  add_phases(&b, sensor.record());
  std::sort(b.deviations.begin(), b.deviations.end());
  return b;
}

Batch station_batch(std::size_t n) {
  Batch b;
  b.lines = n;
  // Holds the sensors until the end of the function, since their records are read only after the
  // station has finished.
  std::vector<std::unique_ptr<test_support::SensorProgram>> sensors;
  std::vector<std::string> argv = {test_support::station_path(), "--variant", "1"};
  for (std::size_t i = 0; i < n; ++i) {
    sensors.push_back(
        std::make_unique<test_support::SensorProgram>(test_support::SensorProgram::tcp("default")));
    argv.push_back(sensors.back()->line());
  }
  double started = wall_seconds();
  test_support::Child station(argv, {}, "   n", true);
  int code = station.finish();
  b.wall = wall_seconds() - started;
  // The station's own and that of the loaders it reaped.
  b.cpu = station.cpu_seconds();
  // The count follows the 7 characters of this prefix, and strtoul stops at the first character
  // that is no digit. Output without the prefix counts as 0 loaded.
  std::string summary = "Loaded ";
  std::size_t at = station.out().find(summary);
  b.loaded =
      at == std::string::npos ? 0 : std::strtoul(station.out().c_str() + at + 7, nullptr, 10);
  // A failed batch is reported but still returned, so its column shows how many lines did load.
  if (code != 0)
    std::fprintf(stderr, "bench_station: %zu lines: exit code %d\n%s", n, code,
                 station.err().c_str());
  for (auto& s : sensors)
    add_phases(&b, s->record());
  std::sort(b.deviations.begin(), b.deviations.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty())
    sizes = {8, 32, 64, 128};
  // Three pipes per sensor program here, as many per line in the station.
  struct rlimit limit;
  // Raised before the first sensor starts; if either call fails, the run goes on under the old
  // limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }

  // The single load must stay at index 0: its wall time is the divisor for each ratio, and the
  // header names that column "alone".
  std::vector<Batch> batches = {single_load()};
  for (std::size_t n : sizes)
    batches.push_back(station_batch(n));
  double single = batches[0].wall;

  std::printf("%-26s", "lines");
  for (std::size_t i = 0; i < batches.size(); ++i)
    std::printf(" %10s", i == 0 ? "alone" : std::to_string(batches[i].lines).c_str());
  std::printf("\n");
  // Prints one figure per batch, in the order of the header's columns; value returns a string,
  // which lives until its printf is done.
  auto row = [&](const char* name, auto value) {
    std::printf("%-26s", name);
    for (const Batch& b : batches)
      std::printf(" %10s", value(b).c_str());
    std::printf("\n");
  };
  auto number = [](const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return std::string(text);
  };
  row("loaded",
      [](const Batch& b) { return std::to_string(b.loaded) + "/" + std::to_string(b.lines); });
  row("wall s", [&](const Batch& b) { return number("%.3f", b.wall); });
  // A batch of 4.6 s beside a single load of 4.0 s prints 1.150.
  row("wall / alone (goal 1.2)", [&](const Batch& b) { return number("%.3f", b.wall / single); });
  // CPU seconds become milliseconds shared over the lines: 0.8 s for 32 lines prints 25.0.
  row("CPU ms per line", [&](const Batch& b) {
    return number("%.1f", 1000.0 * b.cpu / static_cast<double>(b.lines));
  });
  row("break phases", [](const Batch& b) { return std::to_string(b.deviations.size()); });
  row("deviation median ms", [&](const Batch& b) { return number("%.3f", b.at(0.5)); });
  row("  99th percentile ms", [&](const Batch& b) { return number("%.3f", b.at(0.99)); });
  // The last element of the sorted vector is the largest, but back() needs one to exist, hence the
  // test for empty.
  row("  largest ms (goal 1)", [&](const Batch& b) {
    return number("%.3f", b.deviations.empty() ? NAN : b.deviations.back());
  });
  std::printf("nominal phase %.4f ms; %ld cores; %s\n", kTickMs, sysconf(_SC_NPROCESSORS_ONLN),
              geteuid() == 0 ? "as root: the loaders and sensors may run SCHED_FIFO"
                             : "not root: real-time only with CAP_SYS_NICE or RLIMIT_RTPRIO");
  return 0;
}
