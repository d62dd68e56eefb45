// What the machine costs: a pc call and a second of ticks on virtual time, and the CPU an
// idling program uses on real time (all threads, per tick), and how late a receive routine
// runs after its character arrived.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <vector>

#include "pc/machine/scripted_peer.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

// Boot and peer stand before the loop, so only the port reads are timed.
void BM_VirtualPortRead(benchmark::State& state) {
  pc::machine::ScriptedPeer peer;
  pc::testing::boot({&peer, nullptr, pc::testing::kImrUnmasked});
  for (auto _ : state)
    benchmark::DoNotOptimize(pc_inp(0x3FD));
}
BENCHMARK(BM_VirtualPortRead);

void BM_VirtualSecondOfTicks(benchmark::State& state) {
  pc::testing::boot();
  for (auto _ : state)
    pc::testing::run_for(1000000000);
  // kAvgIterations divides the count by the iterations, and each iteration runs one virtual
  // second, so the counter reads as ticks per virtual second.
  state.counters["ticks"] =
      benchmark::Counter(pc::testing::ticks(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_VirtualSecondOfTicks);

double process_cpu_seconds() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  // Dividing by 1e6 turns the microsecond part into a fraction: 300000 user and 900000 system add
  // 1.2 s.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_RealTimeIdleTick(benchmark::State& state) {
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked, true});
  double cpu_before = process_cpu_seconds();
  std::uint32_t ticks_before = pc::testing::ticks();
  for (auto _ : state)
    pc_idle();
  double cpu = process_cpu_seconds() - cpu_before;
  std::uint32_t ticks = pc::testing::ticks() - ticks_before;
  // With no tick counted the figure is 0 rather than a division by zero; 0.002 s over 40 ticks
  // gives 50.
  state.counters["process_cpu_us_per_tick"] = ticks ? cpu * 1e6 / ticks : 0;
  pc::testing::boot();
}
BENCHMARK(BM_RealTimeIdleTick)->Iterations(40)->UseRealTime();

// From a character's arrival to the receive routine reading it, on real time.
constexpr int kLatencyBytes = 200;
pc::machine::Nanos read_at[kLatencyBytes];
// Volatile because the interrupt routine changes it while the main line polls it.
volatile int read_count;
PC_INTERRUPT_ROUTINE(timed_receive) {
  // Bit 0 of the interrupt identification register is clear while an interrupt is pending. Looping
  // until it is set matters on an edge-triggered controller, which sees no new edge if the request
  // line stays high.
  while ((pc_inp(0x3FA) & 0x01) == 0) {
    while (pc_inp(0x3FD) & 0x01) {
      pc_inp(0x3F8);
      if (read_count < kLatencyBytes)
        read_at[read_count++] = pc::testing::now();
    }
  }
  // Specific end of interrupt for IRQ 4 (0x60 + 4); without it the controller holds back further
  // receive interrupts.
  pc_outp(0x20, 0x64);
}

void BM_RealTimeReceiveLatency(benchmark::State& state) {
  constexpr pc::machine::Nanos kSpacing = 2000000;
  std::vector<pc::machine::Nanos> latencies;
  for (auto _ : state) {
    pc::machine::ScriptedPeer peer;
    pc::testing::boot({&peer, nullptr, pc::testing::kImrUnmasked, true});
    // IRQ 4 arrives at vector 0x08 + 4. The routine is installed before the writes below let the
    // UART interrupt.
    pc_set_vector(0x0C, PC_ISR_ADDRESS(timed_receive));
    pc_bios_serial_init(0, 0xE3);
    pc_outp(0x3F9, 0x01);
    pc_outp(0x3FC, 0x08);
    read_count = 0;
    pc::machine::Nanos start = 0;
    pc::testing::inspect([&](pc::machine::Machine& m) {
      start = m.now() + kSpacing;
      for (int i = 0; i < kLatencyBytes; ++i)
        peer.send(start + i * kSpacing, 0x55);
    });
    while (read_count < kLatencyBytes)
      pc_idle();
    // Character i is due at start + i * 2 ms, so character 3 read at start + 6.04 ms counts as 40
    // us late.
    for (int i = 0; i < kLatencyBytes; ++i)
      latencies.push_back(read_at[i] - (start + i * kSpacing));
    // The machine holds a pointer to peer, which dies with this iteration, so it is booted anew
    // first.
    pc::testing::boot();
  }
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2] / 1000.0;
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100] / 1000.0;
  state.counters["max_us"] = latencies.back() / 1000.0;
}
BENCHMARK(BM_RealTimeReceiveLatency)->Iterations(2)->UseRealTime();

}  // namespace
