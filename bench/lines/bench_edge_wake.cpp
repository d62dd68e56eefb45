// How a thread can set a line's break at a deadline on a machine with every core busy
// (stress-ng --cpu, one worker per core), as root and as a normal user without real-time
// permission, side by side. Each way of waking sets EDGES edges at absolute deadlines, each
// edge a two-byte line-state message written to a loopback TCP connection, as the loader
// does on a tcp: line; the figures are how late each write came after its deadline and the
// processor time of the waking threads over the wall time.
//   bench_edge_wake [EDGES]   (default 250 edges, 40 ms apart, per way)
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "realtime/priority.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"

namespace {

constexpr std::int64_t kPeriod = 40000000;
// Each way of each identity has a slot of the period to itself.
constexpr std::int64_t kSlots = 20;

std::int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_until(std::int64_t at) {
  struct timespec ts = {static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

double thread_cpu_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct Way {
  const char* name;
  bool two_threads;     // the timer thread wakes a line thread, which writes
  std::int64_t lead;    // woken this much before the deadline, then spinning to it
  std::uint64_t slice;  // SCHED_OTHER slice asked for with sched_setattr; 0: the default
  int fifo;             // SCHED_FIFO priority; 0: SCHED_OTHER
  int nice;             // nice asked for; 0: unchanged
  bool default_slack;   // the 50 us timer slack of a normal thread, not 1 ns
};

const Way kWays[] = {
    {"two wake-ups (timer thread, line thread)", true, 0, 0, 0, 0, false},
    {"one wake-up (the timer thread writes)", false, 0, 0, 0, 0, false},
    {"one wake-up, the default timer slack", false, 0, 0, 0, 0, true},
    {"one wake-up, woken 1 ms early, spin", false, 1000000, 0, 0, 0, false},
    {"two wake-ups, slice 0.1 ms", true, 0, 100000, 0, 0, false},
    {"one wake-up, slice 0.1 ms", false, 0, 100000, 0, 0, false},
    {"one wake-up, slice 0.1 ms, 1 ms early", false, 1000000, 100000, 0, 0, false},
    {"one wake-up, slice 0.1 ms, 0.3 ms early", false, 300000, 100000, 0, 0, false},
    {"one wake-up, nice -10", false, 0, 0, 0, -10, false},
    {"one wake-up, SCHED_FIFO 10", false, 0, 0, 10, 0, false},
};

// Puts the calling thread on `way`'s policy; "" or why it could not.
std::string apply(const Way& way) {
  if (!way.default_slack)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  realtime::SchedAttr a = {};
  a.size = sizeof a;
  if (way.fifo) {
    a.policy = SCHED_FIFO;
    a.priority = static_cast<std::uint32_t>(way.fifo);
  } else {
    a.policy = SCHED_OTHER;
    a.nice = way.nice;
    a.runtime = way.slice;
  }
  if (syscall(SYS_sched_setattr, 0, &a, 0) != 0)
    return std::string("not permitted: ") + strerror(errno);
  return "";
}

// The calling thread's time spent runnable but waiting for a processor, in nanoseconds.
std::int64_t run_delay_ns() {
  char b[128];
  std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
  long long on = 0, waited = 0;
  if (f) {
    if (std::fgets(b, sizeof b, f))
      std::sscanf(b, "%lld %lld", &on, &waited);
    std::fclose(f);
  }
  return waited;
}

struct Result {
  std::vector<double> late_ms;
  // Of the edges more than 1 ms late: all, and those whose writing thread spent most of the
  // lateness runnable on a run queue (the scheduler's doing, not a late timer or the host).
  int over = 0, queued = 0;
  double cpu_ns = 0, wall_ns = 0;
  std::string note;
};

int connected_pair(int* reader) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int writer = socket(AF_INET, SOCK_STREAM, 0);
  connect(writer, reinterpret_cast<sockaddr*>(&a), sizeof a);
  *reader = accept(listener, nullptr, nullptr);
  close(listener);
  int one = 1;
  setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return writer;
}

Result run_way(const Way& way, int edges, std::int64_t start) {
  Result r;
  int reader = -1;
  int sock = connected_pair(&reader);
  std::thread drain([reader] {
    char b[256];
    while (read(reader, b, sizeof b) > 0) {
    }
  });
  int wake = eventfd(0, 0);
  std::vector<std::int64_t> deadline(static_cast<std::size_t>(edges)),
      written(static_cast<std::size_t>(edges)), queue(static_cast<std::size_t>(edges));
  double line_cpu = 0;
  std::thread line;
  auto edge = [&](int i) {
    std::uint8_t msg[2] = {0xFF, static_cast<std::uint8_t>(i % 2 ? 0x03 : 0x07)};
    written[static_cast<std::size_t>(i)] = now_ns();
    ssize_t n = write(sock, msg, sizeof msg);
    (void)n;
    queue[static_cast<std::size_t>(i)] = run_delay_ns();
  };
  if (way.two_threads) {
    line = std::thread([&] {
      apply(way);
      double c0 = thread_cpu_ns();
      for (int i = 0; i < edges; ++i) {
        std::uint64_t v;
        if (read(wake, &v, sizeof v) != sizeof v)
          break;
        edge(i);
      }
      line_cpu = thread_cpu_ns() - c0;
    });
  }
  std::thread timer([&] {
    r.note = apply(way);
    double c0 = thread_cpu_ns();
    for (int i = 0; i < edges; ++i) {
      std::int64_t at = start + kPeriod * (i + 1);
      deadline[static_cast<std::size_t>(i)] = at;
      sleep_until(at - way.lead);
      while (now_ns() < at) {
      }
      if (way.two_threads) {
        std::uint64_t one = 1;
        ssize_t n = write(wake, &one, sizeof one);
        (void)n;
      } else {
        edge(i);
      }
    }
    r.cpu_ns = thread_cpu_ns() - c0;
  });
  timer.join();
  if (line.joinable())
    line.join();
  r.wall_ns = static_cast<double>(now_ns() - start);
  r.cpu_ns += line_cpu;
  shutdown(sock, SHUT_WR);
  drain.join();
  close(sock);
  close(reader);
  close(wake);
  for (std::size_t i = 0; i < static_cast<std::size_t>(edges); ++i) {
    std::int64_t late = written[i] - deadline[i];
    r.late_ms.push_back(static_cast<double>(late) / 1e6);
    if (late > 1000000) {
      ++r.over;
      r.queued += i > 0 && 2 * (queue[i] - queue[i - 1]) >= late;
    }
  }
  std::sort(r.late_ms.begin(), r.late_ms.end());
  return r;
}

std::string status_field(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0)
      return line.substr(std::strlen(key));
  return "?";
}

// The child's side: every way at once, each in a slot of its own within the period (from
// `offset` on), so that all see the same load; one line of figures per way, tab-separated,
// after one on who it is.
int measure(int edges, std::int64_t start, std::int64_t offset) {
  struct rlimit rt;
  getrlimit(RLIMIT_RTPRIO, &rt);
  std::string caps = status_field("CapEff:\t");
  std::printf("who\tuid %d, CapEff %s, RLIMIT_RTPRIO %ld\n", static_cast<int>(geteuid()),
              caps.c_str(), static_cast<long>(rt.rlim_cur));
  constexpr std::size_t kCount = sizeof kWays / sizeof kWays[0];
  std::vector<Result> results(kCount);
  std::vector<std::thread> runs;
  for (std::size_t i = 0; i < kCount; ++i)
    runs.emplace_back([&, i] {
      results[i] = run_way(kWays[i], edges,
                           start + offset + static_cast<std::int64_t>(i) * kPeriod / kSlots);
    });
  for (std::thread& t : runs)
    t.join();
  for (std::size_t i = 0; i < kCount; ++i) {
    const Way& way = kWays[i];
    const Result& r = results[i];
    auto at = [&](double f) {
      return r
          .late_ms[std::min(r.late_ms.size() - 1,
                            static_cast<std::size_t>(f * static_cast<double>(r.late_ms.size())))];
    };
    if (!r.note.empty())
      std::printf("%s\t%s\n", way.name, r.note.c_str());
    else
      std::printf("%s\t%.3f / %.3f / %.3f ms, %d > 1 ms (%d queued), %.2f %%\n", way.name, at(0.5),
                  at(0.99), r.late_ms.back(), r.over, r.queued, 100.0 * r.cpu_ns / r.wall_ns);
    std::fflush(stdout);
  }
  return 0;
}

// The time the host took the machine's processors away (steal), summed over all, in ms.
double steal_ms() {
  std::FILE* f = std::fopen("/proc/stat", "r");
  unsigned long long v[8] = {};
  if (f) {
    if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3],
                    &v[4], &v[5], &v[6], &v[7]) != 8)
      v[7] = 0;
    std::fclose(f);
  }
  return static_cast<double>(v[7]) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::map<std::string, std::string> figures_of(const std::string& out) {
  std::map<std::string, std::string> m;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos)
      m[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 4 && std::strcmp(argv[1], "--measure") == 0)
    return measure(std::atoi(argv[2]), std::atoll(argv[3]), std::atoll(argv[4]));
  int edges = argc > 1 ? std::atoi(argv[1]) : 250;
  std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
  char path[4096];
  ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
  if (n <= 0)
    return 1;
  path[n] = 0;
  edges = std::max(10, std::min(edges, 400));  // at most 16 s of stress-ng per placement
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  // The busy cores as a program of the same session makes them (the benchmark's own
  // stress-ng, in the loader's scheduling group), and as one of another session does (a
  // group of its own under the kernel's autogroup, as another terminal or a service would).
  const char* placements[2] = {"stress-ng in this session", "stress-ng in a session of its own"};
  for (int own = 0; own < 2; ++own) {
    test_support::Child stress({"/bin/sh", "-c",
                                std::string("exec ") + (own ? "setsid " : "") +
                                    "stress-ng --quiet --cpu " + std::to_string(cores) +
                                    " --timeout 30"});
    struct timespec settle = {1, 0};
    nanosleep(&settle, nullptr);
    // Both identities at once, each way of each in its own slot: all under the same load.
    std::int64_t start = now_ns() + 500000000;
    double stolen = steal_ms();
    std::vector<std::string> measuring = {path, "--measure", std::to_string(edges),
                                          std::to_string(start), "0"};
    test_support::Child as_root(measuring);
    measuring.back() = std::to_string(kPeriod / 2);
    test_support::Child as_user(test_support::as_normal_user(measuring));
    as_root.finish(120000);
    as_user.finish(120000);
    stolen = steal_ms() - stolen;
    stress.signal(SIGTERM);
    stress.finish();

    auto root = figures_of(as_root.out()), normal = figures_of(as_user.out());
    std::printf("== %ld cores busy, %s; the host took %.0f ms of the cores' time meanwhile\n",
                cores, placements[own], stolen);
    std::printf("%-42s %-58s %s\n", "", "root", "normal user");
    std::printf("%-42s %-58s %s\n", "who", root["who"].c_str(), normal["who"].c_str());
    for (const Way& way : kWays)
      std::printf("%-42s %-58s %s\n", way.name, root[way.name].c_str(), normal[way.name].c_str());
  }
  std::printf(
      "late after the deadline: median / 99th percentile / largest, edges over 1 ms, and the\n"
      "CPU of the waking threads over wall; %d edges %lld ms apart for each. \"queued\": the\n"
      "writing thread spent most of the lateness runnable on a run queue (the scheduler's\n"
      "doing); the others woke late (the timer, or the host holding the virtual processor).\n",
      edges, static_cast<long long>(kPeriod / 1000000));
  return 0;
}
