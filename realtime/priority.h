// The priority of the threads that keep time on real time: the loader's machine (its
// processor and device threads) and quarn-sensor. A loaded host can hold a thread that ought
// to wake at a tick or a line's edge for milliseconds; a real-time policy wakes it at once.
// Where the process may (root, CAP_SYS_NICE, or an RLIMIT_RTPRIO), the threads run SCHED_FIFO
// at a modest priority with the process's memory locked, for the run only; where it may not,
// they run at normal priority with the shortest slice the kernel grants (kShortSliceNanos),
// which lets the scheduler put a thread that wakes for a short job ahead of the running one's
// slice. A real-time thread that spins would take a core from everything else, so each run
// is bounded: after kRunBoundMicros of processor time without a blocking call the kernel's
// RLIMIT_RTTIME signal (SIGXCPU) puts the threads back to normal priority, with one line on
// standard error.
#ifndef REALTIME_PRIORITY_H
#define REALTIME_PRIORITY_H

#include <sys/types.h>

#include <cstdint>

namespace realtime {

constexpr int kRealTimePriority = 10;
constexpr long kRunBoundMicros = 200000;
constexpr long kShortSliceNanos = 100000;

// The kernel's struct sched_attr for sched_setattr(2), which glibc does not wrap.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
  std::uint32_t util_min, util_max;
};

// Raises the threads `tids` (at most two; the caller's among them, or not) and bounds their
// runs. `speaker` begins the line the run bound prints ("machine", "quarn-sensor"); `threads`
// names them in the report ("the processor and device threads"). Returns whether they run
// SCHED_FIFO now. Undone by lower_time_threads().
bool raise_time_threads(const pid_t* tids, int count, const char* speaker, const char* threads);
// Back to what the process had before: normal priority and slice, memory unlocked, the limit
// and the SIGXCPU action as they were. Nothing when nothing was raised.
void lower_time_threads();

// How the threads keep time, one line for the program's debug output.
const char* time_threads_report();
// True once the run bound has put raised threads back to normal priority.
bool time_threads_bounded();

}  // namespace realtime

#endif
