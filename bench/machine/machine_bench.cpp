// What the machine costs: a pc call and a second of ticks on virtual time, and the CPU an
// idling program uses on real time (all threads, per tick).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "pc/host/testing.h"
#include "pc/machine/scripted_peer.h"
#include "pc/pc.h"

namespace {

void BM_VirtualPortRead(benchmark::State& state) {
  pcm::ScriptedPeer peer;
  pct::boot({&peer, nullptr, pct::kImrUnmasked});
  for (auto _ : state)
    benchmark::DoNotOptimize(pc_inp(0x3FD));
}
BENCHMARK(BM_VirtualPortRead);

void BM_VirtualSecondOfTicks(benchmark::State& state) {
  pct::boot();
  for (auto _ : state)
    pct::run_for(1000000000);
  state.counters["ticks"] = benchmark::Counter(pct::ticks(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VirtualSecondOfTicks);

double process_cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_RealTimeIdleTick(benchmark::State& state) {
  pct::boot({nullptr, nullptr, pct::kImrMasked, true});
  double cpu_before = process_cpu_seconds();
  std::uint32_t ticks_before = pct::ticks();
  for (auto _ : state)
    pc_idle();
  double cpu = process_cpu_seconds() - cpu_before;
  std::uint32_t ticks = pct::ticks() - ticks_before;
  state.counters["process_cpu_us_per_tick"] = ticks ? cpu * 1e6 / ticks : 0;
  pct::boot();
}
BENCHMARK(BM_RealTimeIdleTick)->Iterations(40)->UseRealTime();

}  // namespace
