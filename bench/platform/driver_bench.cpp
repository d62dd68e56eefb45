// Host cost of the serial driver with its interrupt routine on the UART and PIC models: a
// stuffed set frame out, a stream in through the port service (virtual time), and the share
// of a host core that a full-speed exchange in both directions takes on real time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "ilib/gpslib.h"
#include "pc/machine/scripted_peer.h"
#include "pc/testing/testing.h"
#include "platform/serial.h"

UBYTE debug_mode;

namespace {
std::int64_t bytes_taken;
}

// Takes every byte, as a framer that is never busy.
INT16 glRecvCharFromGPS(UBYTE data) {
  benchmark::DoNotOptimize(data);
  ++bytes_taken;
  return 0;
}

INT16 glRecvCharLost(void) {
  return 0;
}

namespace {

constexpr pc::machine::Nanos kSecond = 1000000000;

// The 135-byte set frame with an image of 0x10 bytes: 266 bytes on the line.
std::vector<std::uint8_t> all_dle_set_frame() {
  std::vector<std::uint8_t> f(135, 0x10);
  f[1] = 0x8E;
  f[3] = 0x00;
  f[4] = 0x80;
  f[134] = 0x03;
  return f;
}

void BM_SendStuffedSetFrame(benchmark::State& state) {
  pc::machine::ScriptedPeer peer;
  pc::testing::Setup setup;
  setup.com1 = &peer;
  pc::testing::boot(setup);
  PlatInit(1, 0);
  const std::vector<std::uint8_t> frame = all_dle_set_frame();
  for (auto _ : state) {
    PlatSendBlkToGPS(frame.data(), static_cast<std::int16_t>(frame.size()));
    pc::testing::run_until([] { return serial_tx_char_cnt() == 0; }, kSecond);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 266);
  pc::testing::boot();
}
BENCHMARK(BM_SendStuffedSetFrame)->Unit(benchmark::kMicrosecond);

void BM_ReceiveThroughPortService(benchmark::State& state) {
  pc::machine::ScriptedPeer peer;
  pc::testing::Setup setup;
  setup.com1 = &peer;
  pc::testing::boot(setup);
  PlatInit(1, 0);
  const std::vector<std::uint8_t> burst(1000, 0x5A);
  for (auto _ : state) {
    peer.send(pc::testing::now(), burst);
    pc::testing::run_until([&] { return peer.queued() == 0; }, 2 * kSecond);
    PlatServiceGPS();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
  pc::testing::boot();
}
BENCHMARK(BM_ReceiveThroughPortService)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Both directions at 9600 baud 8O1 for two seconds and a margin, the main line idling between
// interrupts as the loader's wait loops do. cpu_percent counts every thread of the process: the
// main line with its interrupt routine and the machine's device thread. bytes_in short of
// bytes_offered means received bytes were lost (overrun of the one receive holding register).
void BM_RealTimeFullDuplexCpu(benchmark::State& state) {
  for (auto _ : state) {
    pc::machine::ScriptedPeer peer;
    const pc::machine::Nanos start = kSecond / 10;
    const pc::machine::Nanos char_time =
        pc::machine::char_nanos(pc::machine::LineFormat{9600, 8, 'O', 1});
    const int incoming = static_cast<int>(2 * kSecond / char_time);
    for (int i = 0; i < incoming; ++i) {
      peer.send(start + i * char_time, static_cast<std::uint8_t>(i));
    }
    pc::testing::Setup setup;
    setup.com1 = &peer;
    setup.real_time = true;
    pc::testing::boot(setup);
    PlatInit(1, 0);
    bytes_taken = 0;

    const auto wall_start = std::chrono::steady_clock::now();
    const double cpu_start = process_cpu_seconds();
    std::int64_t queued = 0;
    while (std::chrono::steady_clock::now() - wall_start < std::chrono::milliseconds(2500)) {
      while (serial_tx_char_cnt() < 512 && putchar_serial(static_cast<std::uint8_t>(queued))) {
        ++queued;
      }
      PlatServiceGPS();
      pc_idle();
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    PlatRestore();
    pc::testing::boot();
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["bytes_out"] = static_cast<double>(peer.bytes().size());
    state.counters["bytes_in"] = static_cast<double>(bytes_taken);
    state.counters["bytes_offered"] = static_cast<double>(incoming);
  }
}
BENCHMARK(BM_RealTimeFullDuplexCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
