// Break timing and CPU of real-time loads over a TCP line: quarn001 against quarn-sensor,
// the widths of the break phases as the sensor recorded them, and the CPU time over the wall
// time of the load, for each kind of line: tcp: (nullmodem framing, a break as a line-state
// message) and rfc2217:// (a break as SET-CONTROL). The loads run on a quiet machine as root,
// then with every core busy (stress-ng --cpu, one worker per core) as root, as a normal user
// without real-time permission (nobody, no RLIMIT_RTPRIO, no capability), as that user with
// the loader in a session of its own (setsid: a scheduling autogroup of its own, apart from
// stress-ng's), as a user granted RLIMIT_RTPRIO 20 (where this process may raise the limit),
// and beside them the same break sequence from a python3-serial script that sleeps to
// absolute deadlines (break_anchor.py, as the normal user). The busy loads take turns, so
// that each column sees the same load; the figures stand beside what the loader said (under
// ~d) of how it keeps time. quarn-sensor, the instrument, runs as root throughout.
//   bench_tcp_load [--own-session] [LOADS [KIND...]]
//     (default 3 loads of each, KIND tcp and rfc2217; --own-session: stress-ng in a session
//     of its own, as another terminal's would be, instead of in the benchmark's)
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

enum class Runner { kRoot, kUser, kUserOwnSession, kUserRtprio, kPython };
constexpr int kGrantedRtprio = 20;

struct Column {
  const char* name;
  Runner runner;
  bool busy;
};

const Column kColumns[] = {
    {"root, quiet", Runner::kRoot, false},
    {"root, busy", Runner::kRoot, true},
    {"normal user, busy", Runner::kUser, true},
    {"user, own session", Runner::kUserOwnSession, true},
    {"user, rtprio 20", Runner::kUserRtprio, true},
    {"python3, user, busy", Runner::kPython, true},
};
constexpr std::size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// One load (or the anchor's break sequence) against a fresh quarn-sensor, into `f`.
void run_one(const char* kind, Runner runner, Figures* f) {
  bool rfc2217 = std::strcmp(kind, "rfc2217") == 0;
  test_support::SensorProgram sensor = rfc2217 ? test_support::SensorProgram::rfc2217("default")
                                               : test_support::SensorProgram::tcp("default");
  double started = wall_seconds();
  std::vector<std::string> argv = {test_support::loader_path(1), "~d"};
  if (runner == Runner::kPython)
    argv = {"/usr/bin/python3", QUARN_BREAK_ANCHOR, sensor.line()};
  if (runner != Runner::kRoot)
    argv = test_support::as_normal_user(argv, runner == Runner::kUserRtprio ? kGrantedRtprio : 0);
  if (runner == Runner::kUserOwnSession)
    argv.insert(argv.begin(), {"/usr/bin/setsid", "--wait"});
  test_support::Child program(argv, {{"QUARN_COM1", sensor.line()}});
  if (runner != Runner::kPython)
    program.keys("   n");
  program.close_input();
  int rc = program.finish();
  f->wall += wall_seconds() - started;
  f->cpu += program.cpu_seconds();
  f->accepted += rc == 0;
  ++f->loads;
  f->timing = runner == Runner::kPython ? "python3-serial, time.sleep to each absolute deadline"
                                        : timing_line(program.out());
  for (double p : test_support::break_phases_ms(sensor.record()))
    f->deviations.push_back(std::fabs(p - kTickMs));
  std::sort(f->deviations.begin(), f->deviations.end());
}

// Prints the figures of one kind of line, a column each.
void print_figures(const char* kind, const Figures* figures) {
  std::printf("== %s line\n", std::strcmp(kind, "rfc2217") == 0 ? "rfc2217://" : "tcp:");
  std::printf("%-34s", "");
  for (const Column& c : kColumns)
    std::printf(" %19s", c.name);
  std::printf("\n");
  auto row = [&](const char* name, auto value) {
    std::printf("%-34s", name);
    for (std::size_t c = 0; c < kColumnCount; ++c)
      std::printf(" %19s", figures[c].loads ? value(figures[c]).c_str() : "-");
    std::printf("\n");
  };
  auto ms = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f ms", v);
    return std::string(b);
  };
  row("loads (runs) accepted", [](const Figures& f) {
    return std::to_string(f.accepted) + " of " + std::to_string(f.loads);
  });
  row("break phases", [](const Figures& f) { return std::to_string(f.deviations.size()); });
  row("deviation from the tick: median", [&](const Figures& f) { return ms(f.at(0.5)); });
  row("  99th percentile (goal < 0.2)", [&](const Figures& f) { return ms(f.at(0.99)); });
  row("  largest (goal < 1)",
      [&](const Figures& f) { return ms(f.deviations.empty() ? NAN : f.deviations.back()); });
  row("phases more than 1 ms off", [](const Figures& f) { return std::to_string(f.over(1.0)); });
  row("phases more than 0.2 ms off", [](const Figures& f) { return std::to_string(f.over(0.2)); });
  row("CPU over wall (goal < 2)", [](const Figures& f) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f %%", f.wall > 0 ? 100.0 * f.cpu / f.wall : NAN);
    return std::string(b);
  });
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    if (figures[c].loads)
      std::printf("%s: %s\n", kColumns[c].name, figures[c].timing.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool own_session = argc > 1 && std::strcmp(argv[1], "--own-session") == 0;
  if (own_session)
    ++first;
  int loads = argc > first ? std::atoi(argv[first]) : 3;
  std::vector<const char*> kinds;
  for (int i = first + 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "tcp") != 0 && std::strcmp(argv[i], "rfc2217") != 0) {
      std::fprintf(stderr, "bench_tcp_load: unknown kind of line '%s' (known: tcp, rfc2217)\n",
                   argv[i]);
      return 2;
    }
    kinds.push_back(argv[i]);
  }
  if (kinds.empty())
    kinds = {"tcp", "rfc2217"};

  // Raising a hard limit needs CAP_SYS_RESOURCE, which a container's root may lack.
  bool may_grant = system(("/usr/bin/prlimit --rtprio=" + std::to_string(kGrantedRtprio) + ":" +
                           std::to_string(kGrantedRtprio) + " true 2>/dev/null")
                              .c_str()) == 0;
  std::vector<std::vector<Figures>> figures(kinds.size(), std::vector<Figures>(kColumnCount));
  auto run_columns = [&](bool busy) {
    for (std::size_t k = 0; k < kinds.size(); ++k)
      for (int i = 0; i < loads; ++i)
        for (std::size_t c = 0; c < kColumnCount; ++c)
          if (kColumns[c].busy == busy && (kColumns[c].runner != Runner::kUserRtprio || may_grant))
            run_one(kinds[k], kColumns[c].runner, &figures[k][c]);
  };
  run_columns(false);
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  bool have_stress = system("command -v stress-ng >/dev/null 2>&1") == 0;
  if (have_stress) {
    test_support::Child stress({"/bin/sh", "-c",
                                std::string("exec ") + (own_session ? "setsid " : "") +
                                    "stress-ng --quiet --cpu " + std::to_string(cores) +
                                    " --timeout 900"});
    struct timespec settle = {1, 0};
    nanosleep(&settle, nullptr);
    run_columns(true);
    stress.signal(SIGTERM);
    stress.finish();
  } else {
    std::printf("(stress-ng not installed: scripts/setup installs it)\n");
  }

  bool all = true;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    print_figures(kinds[k], figures[k].data());
    for (const Figures& f : figures[k])
      all = all && f.accepted == f.loads;
    all = all && !figures[k][0].deviations.empty();
  }
  std::printf("nominal phase %.4f ms; %ld cores busy with stress-ng %s\n", kTickMs, cores,
              own_session ? "in a session of its own" : "in the benchmark's session");
  if (!may_grant)
    std::printf(
        "(no rtprio column: this process may not raise RLIMIT_RTPRIO, which needs "
        "CAP_SYS_RESOURCE)\n");
  return all ? 0 : 1;
}
