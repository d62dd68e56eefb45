// Break timing and CPU of real-time loads over a TCP line: quarn001 against quarn-sensor,
// the widths of the break phases as the sensor recorded them, and the loader's CPU time
// over the wall time of the load, for each kind of line: tcp: (nullmodem framing, a break
// as a line-state message) and rfc2217:// (a break as SET-CONTROL). The loads run twice, on
// a quiet machine and with every core busy (stress-ng --cpu, one worker per core), and the
// figures stand side by side with how the loader's machine said (under ~d) it keeps time.
//   bench_tcp_load [LOADS [KIND...]]   (default 3 loads of each, KIND tcp and rfc2217)
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/machine/line.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

constexpr double kTickMs = static_cast<double>(pc::machine::kTickNanos) / 1e6;

double wall_seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Figures {
  int loads = 0, accepted = 0;
  std::vector<double> deviations;  // sorted, ms
  double cpu = 0, wall = 0;
  std::string timing = "(not said)";

  double at(double fraction) const {
    if (deviations.empty())
      return NAN;
    std::size_t i = static_cast<std::size_t>(fraction * static_cast<double>(deviations.size()));
    return deviations[std::min(i, deviations.size() - 1)];
  }
  std::size_t over(double ms) const {
    return static_cast<std::size_t>(deviations.end() -
                                    std::upper_bound(deviations.begin(), deviations.end(), ms));
  }
};

// The machine's debug line on how it keeps time, without its "DM: " lead.
std::string timing_line(const std::string& out) {
  const std::string lead = "DM: Machine time: ";
  std::size_t at = out.find(lead);
  if (at == std::string::npos)
    return "(not said)";
  std::size_t end = out.find('\n', at);
  return out.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

Figures run_loads(const char* kind, int loads) {
  bool rfc2217 = std::strcmp(kind, "rfc2217") == 0;
  Figures f;
  f.loads = loads;
  for (int i = 0; i < loads; ++i) {
    test_support::SensorProgram sensor = rfc2217 ? test_support::SensorProgram::rfc2217("default")
                                                 : test_support::SensorProgram::tcp("default");
    double started = wall_seconds();
    test_support::Child loader({test_support::loader_path(1), "~d"},
                               {{"QUARN_COM1", sensor.line()}});
    loader.keys("   n");
    loader.close_input();
    int rc = loader.finish();
    f.wall += wall_seconds() - started;
    f.cpu += loader.cpu_seconds();
    f.accepted += rc == 0;
    f.timing = timing_line(loader.out());
    for (double p : test_support::break_phases_ms(sensor.record()))
      f.deviations.push_back(std::fabs(p - kTickMs));
  }
  std::sort(f.deviations.begin(), f.deviations.end());
  return f;
}

// Prints the quiet and busy figures of one kind of line side by side.
void print_figures(const char* kind, const Figures& quiet, const Figures& stressed) {
  std::printf("== %s line\n", std::strcmp(kind, "rfc2217") == 0 ? "rfc2217://" : "tcp:");
  const Figures* both[2] = {&quiet, &stressed};
  std::printf("%-34s %16s %16s\n", "", "quiet", "every core busy");
  auto row = [&](const char* name, auto value) {
    std::printf("%-34s", name);
    for (const Figures* f : both)
      std::printf(" %16s", f->loads ? value(*f).c_str() : "-");
    std::printf("\n");
  };
  auto ms = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", v);
    return std::string(b);
  };
  row("loads accepted", [](const Figures& f) {
    return std::to_string(f.accepted) + " of " + std::to_string(f.loads);
  });
  row("break phases", [](const Figures& f) { return std::to_string(f.deviations.size()); });
  row("deviation from the tick: median", [&](const Figures& f) { return ms(f.at(0.5)); });
  row("  99th percentile (goal < 0.2)", [&](const Figures& f) { return ms(f.at(0.99)); });
  row("  largest (goal < 1)",
      [&](const Figures& f) { return ms(f.deviations.empty() ? NAN : f.deviations.back()); });
  row("phases more than 1 ms off", [](const Figures& f) { return std::to_string(f.over(1.0)); });
  row("phases more than 0.2 ms off", [](const Figures& f) { return std::to_string(f.over(0.2)); });
  row("loader CPU over wall (goal < 1)", [](const Figures& f) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f %%", f.wall > 0 ? 100.0 * f.cpu / f.wall : NAN);
    return std::string(b);
  });
  for (int i = 0; i < 2; ++i) {
    if (both[i]->loads)
      std::printf("machine time, %s: %s\n", i == 0 ? "quiet" : "busy", both[i]->timing.c_str());
  }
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

  std::vector<Figures> quiet, stressed(kinds.size());
  for (const char* kind : kinds)
    quiet.push_back(run_loads(kind, loads));
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  bool have_stress = system("command -v stress-ng >/dev/null 2>&1") == 0;
  if (have_stress) {
    test_support::Child stress(
        {"/bin/sh", "-c",
         "exec stress-ng --quiet --cpu " + std::to_string(cores) + " --timeout 900"});
    struct timespec settle = {1, 0};
    nanosleep(&settle, nullptr);
    for (std::size_t k = 0; k < kinds.size(); ++k)
      stressed[k] = run_loads(kinds[k], loads);
    stress.signal(SIGTERM);
    stress.finish();
  } else {
    std::printf("(stress-ng not installed: scripts/setup installs it)\n");
  }

  bool all = true;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    print_figures(kinds[k], quiet[k], stressed[k]);
    all = all && !quiet[k].deviations.empty() && quiet[k].accepted == quiet[k].loads &&
          stressed[k].accepted == stressed[k].loads;
  }
  std::printf("nominal phase %.4f ms; %ld cores\n", kTickMs, cores);
  return all ? 0 : 1;
}
