#include "realtime/priority.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "outside/report.h"

namespace realtime {

namespace {

constexpr int kMaxThreads = 2;

pid_t raised[kMaxThreads];
std::atomic<int> raised_count{0};
int short_sliced = 0;  // threads at normal priority given the short slice, in raised[]
std::atomic<bool> bounded{false};
bool armed = false;
bool memory_locked = false;
struct rlimit saved_rttime;
struct sigaction saved_xcpu;
char report[200] = "the machine runs on virtual time";
char bound_line[120];
std::size_t bound_line_size = 0;

constexpr std::uint64_t kResetOnFork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

// Normal priority with the shortest slice the kernel grants (EEVDF, Linux 6.12 on): a thread
// that asks for less than its share may then run as soon as it wakes, ahead of the running
// thread's slice. Older kernels take the call and keep their slice.
int set_short_slice(pid_t tid) {
  SchedAttr a = {};
  a.size = sizeof a;
  a.policy = SCHED_OTHER;
  a.flags = kResetOnFork;
  a.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  a.runtime = static_cast<std::uint64_t>(kShortSliceNanos);
  return static_cast<int>(syscall(SYS_sched_setattr, tid, &a, 0));
}

// Plain system calls: glibc's pthread scheduling calls are not safe in a signal handler.
int set_policy(pid_t tid, int policy, int priority) {
  struct sched_param p = {};
  p.sched_priority = priority;
  return static_cast<int>(syscall(SYS_sched_setscheduler, tid, policy, &p));
}

// The kernel says a raised thread ran the bound without blocking: all go back to normal.
void on_run_bound(int) {
  int saved = errno;
  int n = raised_count.load();
  for (int i = 0; i < n; ++i)
    set_policy(raised[i], SCHED_OTHER, 0);
  if (!bounded.exchange(true)) {
    outside::report(bound_line, bound_line_size);
  }
  errno = saved;
}

// The priorities to try: the modest one, and the highest an RLIMIT_RTPRIO below it allows.
int fallback_priority() {
  struct rlimit r;
  if (getrlimit(RLIMIT_RTPRIO, &r) != 0 || r.rlim_cur < 1 ||
      r.rlim_cur >= static_cast<rlim_t>(kRealTimePriority))
    return 0;
  return static_cast<int>(r.rlim_cur);
}

// What let the threads run SCHED_FIFO at `priority`: the limit a user may be granted
// (limits.conf: "rtprio") where it suffices, else the capability root has.
void say_permission(int priority, char* out, std::size_t size) {
  struct rlimit r = {};
  getrlimit(RLIMIT_RTPRIO, &r);
  if (r.rlim_cur == RLIM_INFINITY)
    std::snprintf(out, size, "%s", "by RLIMIT_RTPRIO unlimited");
  else if (r.rlim_cur >= static_cast<rlim_t>(priority))
    std::snprintf(out, size, "by RLIMIT_RTPRIO %llu", static_cast<unsigned long long>(r.rlim_cur));
  else
    std::snprintf(out, size, "%s", geteuid() == 0 ? "as root" : "by CAP_SYS_NICE");
}

// Locking every page is only safe where the lock limit cannot make a later allocation fail.
bool may_lock_memory() {
  struct rlimit r;
  return geteuid() == 0 || (getrlimit(RLIMIT_MEMLOCK, &r) == 0 && r.rlim_cur == RLIM_INFINITY);
}

}  // namespace

bool raise_time_threads(const pid_t* tids, int count, const char* speaker, const char* threads) {
  bounded = false;
  std::snprintf(report, sizeof report,
                "real time, %s at normal priority (SCHED_OTHER): a real-time one needs root, "
                "CAP_SYS_NICE or an RLIMIT_RTPRIO (ulimit -r)",
                threads);
  int said = std::snprintf(
      bound_line, sizeof bound_line,
      "%s: a real-time thread ran %ld ms without a pause; normal priority from now on", speaker,
      kRunBoundMicros / 1000);
  bound_line_size = said < 0 ? 0 : std::min(static_cast<std::size_t>(said), sizeof bound_line - 1);
  if (count < 1 || count > kMaxThreads)
    return false;

  // The bound first, so that no raised thread ever runs without it.
  getrlimit(RLIMIT_RTTIME, &saved_rttime);
  struct rlimit bound = saved_rttime;
  bound.rlim_cur = static_cast<rlim_t>(kRunBoundMicros);
  if (bound.rlim_max != RLIM_INFINITY && bound.rlim_max < bound.rlim_cur)
    bound.rlim_cur = bound.rlim_max;
  struct sigaction action = {};
  action.sa_handler = on_run_bound;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXCPU, &action, &saved_xcpu);
  setrlimit(RLIMIT_RTTIME, &bound);
  armed = true;

  // Children of the program start at normal priority (SCHED_RESET_ON_FORK).
  const int policy = SCHED_FIFO | SCHED_RESET_ON_FORK;
  int priority = kRealTimePriority;
  raised[0] = tids[0];
  raised_count = 1;
  if (set_policy(tids[0], policy, priority) != 0) {
    priority = fallback_priority();
    if (priority == 0 || set_policy(tids[0], policy, priority) != 0) {
      raised_count = 0;
      lower_time_threads();
      short_sliced = 0;
      for (int i = 0; i < count && set_short_slice(tids[i]) == 0; ++i)
        raised[short_sliced++] = tids[i];
      if (short_sliced == count)
        std::snprintf(report, sizeof report,
                      "real time, %s at normal priority (SCHED_OTHER) with a %ld us slice: a "
                      "real-time one needs root, CAP_SYS_NICE or an RLIMIT_RTPRIO (ulimit -r)",
                      threads, kShortSliceNanos / 1000);
      return false;
    }
  }
  for (int i = 1; i < count; ++i) {
    raised[i] = tids[i];
    raised_count = i + 1;
    set_policy(tids[i], policy, priority);
  }
  memory_locked = may_lock_memory() && mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0;
  char permission[40];
  say_permission(priority, permission, sizeof permission);
  std::snprintf(report, sizeof report,
                "real time, %s at SCHED_FIFO priority %d (%s), %s, each run bounded to %ld ms",
                threads, priority, permission,
                memory_locked ? "memory locked" : "memory not locked (RLIMIT_MEMLOCK)",
                kRunBoundMicros / 1000);
  return true;
}

void lower_time_threads() {
  for (int i = 0; i < short_sliced; ++i)
    set_policy(raised[i], SCHED_OTHER, 0);
  short_sliced = 0;
  if (!armed)
    return;
  armed = false;
  int n = raised_count.exchange(0);
  for (int i = 0; i < n; ++i)
    set_policy(raised[i], SCHED_OTHER, 0);
  if (memory_locked)
    munlockall();
  memory_locked = false;
  setrlimit(RLIMIT_RTTIME, &saved_rttime);
  sigaction(SIGXCPU, &saved_xcpu, nullptr);
}

const char* time_threads_report() {
  return report;
}

bool time_threads_bounded() {
  return bounded;
}

}  // namespace realtime
