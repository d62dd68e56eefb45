// What waiting at a prompt costs on a TCP line: quarn001 at its first prompt, its port open
// to quarn-sensor (which sends its text line every second), beside socat reading the same
// kind of line from a second quarn-sensor, and beside a process that does nothing but wake
// at the tick, over the same seconds. For each: wake-ups per second (voluntary context
// switches of all its threads) and CPU time as a share of one core (scheduler run time).
// The floor is the tick plus what the line needs: in wake-ups 18.2/s plus socat's, in CPU
// what the tick process and socat cost on this machine.
//   bench_idle_prompt [SECONDS]   (default 10)
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/machine/line.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"

namespace {

using pc::machine::kTickNanos;
constexpr double kTicksPerSecond = 1e9 / static_cast<double>(kTickNanos);

// A child that wakes at every tick and does nothing else: what the tick alone costs here.
pid_t start_ticking() {
  pid_t pid = fork();
  if (pid != 0)
    return pid;
  int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  struct itimerspec every = {{0, kTickNanos}, {0, kTickNanos}};
  timerfd_settime(fd, 0, &every, nullptr);
  for (;;) {
    std::uint64_t expired;
    if (read(fd, &expired, sizeof expired) < 0)
      _exit(1);
  }
}

struct Usage {
  long long switches = 0;  // voluntary context switches, all threads
  long long run_ns = 0;    // time on a processor, all threads
};

// Sums over the threads of `pid` from /proc (threads that ended are left out, so measure
// while the process runs as it will).
Usage usage_of(int pid) {
  Usage u;
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(base.c_str());
  if (!d)
    return u;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::string task = base + "/" + e->d_name;
    std::ifstream sched(task + "/schedstat");
    long long run = 0;
    if (sched >> run)
      u.run_ns += run;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        u.switches += std::atoll(line.c_str() + line.find(':') + 1);
    }
  }
  closedir(d);
  return u;
}

void sleep_seconds(double s) {
  struct timespec ts = {static_cast<time_t>(s),
                        static_cast<long>((s - static_cast<double>(static_cast<time_t>(s))) * 1e9)};
  nanosleep(&ts, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  if (system("command -v socat >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "bench_idle_prompt: socat not installed (scripts/setup installs it)\n");
    return 1;
  }
  test_support::SensorProgram for_loader = test_support::SensorProgram::tcp("default");
  test_support::SensorProgram for_socat = test_support::SensorProgram::tcp("default");
  test_support::Child loader({test_support::loader_path(1)}, {{"QUARN_COM1", for_loader.line()}});
  test_support::Child socat({"/usr/bin/env", "socat", "-u",
                             "TCP:127.0.0.1:" + std::to_string(for_socat.port()),
                             "OPEN:/dev/null"});
  if (!loader.wait_for("any key when you are ready")) {
    std::fprintf(stderr, "bench_idle_prompt: the loader showed no prompt\n%s",
                 loader.err().c_str());
    return 1;
  }
  pid_t ticking = start_ticking();
  sleep_seconds(1.5);  // past the first text line, the port long open

  Usage l0 = usage_of(loader.pid()), s0 = usage_of(socat.pid()), t0 = usage_of(ticking);
  sleep_seconds(seconds);
  Usage l1 = usage_of(loader.pid()), s1 = usage_of(socat.pid()), t1 = usage_of(ticking);
  kill(ticking, SIGKILL);
  waitpid(ticking, nullptr, 0);

  double loader_wakes = static_cast<double>(l1.switches - l0.switches) / seconds;
  double socat_wakes = static_cast<double>(s1.switches - s0.switches) / seconds;
  double loader_cpu = 100.0 * static_cast<double>(l1.run_ns - l0.run_ns) / (seconds * 1e9);
  double socat_cpu = 100.0 * static_cast<double>(s1.run_ns - s0.run_ns) / (seconds * 1e9);
  double tick_wakes = static_cast<double>(t1.switches - t0.switches) / seconds;
  double tick_cpu = 100.0 * static_cast<double>(t1.run_ns - t0.run_ns) / (seconds * 1e9);
  double floor = kTicksPerSecond + socat_wakes;
  double cpu_floor = tick_cpu + socat_cpu;

  std::printf("waiting at the first prompt on a TCP line, %.1f s\n", seconds);
  std::printf("%-24s %12s %12s %12s\n", "", "quarn001", "socat", "tick only");
  std::printf("%-24s %12.1f %12.1f %12.1f\n", "wake-ups per second", loader_wakes, socat_wakes,
              tick_wakes);
  std::printf("%-24s %11.3f%% %11.3f%% %11.3f%%\n", "CPU of one core", loader_cpu, socat_cpu,
              tick_cpu);
  std::printf(
      "floor: tick %.1f/s + line %.1f/s = %.1f/s; loader at %.2fx the floor (goal <= 1.5)\n",
      kTicksPerSecond, socat_wakes, floor, loader_wakes / floor);
  std::printf(
      "loader CPU %.3f %% of a core (goal <= 0.1 %%); floor here: tick %.3f %% + line %.3f %%"
      " = %.3f %%, loader at %.2fx\n",
      loader_cpu, tick_cpu, socat_cpu, cpu_floor, loader_cpu / cpu_floor);

  loader.signal(SIGTERM);
  loader.finish();
  socat.signal(SIGTERM);
  socat.finish();
  return 0;
}
