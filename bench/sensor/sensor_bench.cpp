// Cost of the sensor model: a whole load as the loader times it, on virtual time, and the
// receive path for one set frame.
#include <benchmark/benchmark.h>

#include "sensor/kova.h"
#include "sensor/sensor.h"
#include "tests/support/fake_line.h"

namespace {

using test_support::FakeLine;

// A sound set frame whose image bytes are all 0x10, so that each is stuffed.
std::vector<std::uint8_t> set_frame() {
  std::vector<std::uint8_t> p(131, 0x10);
  p[1] = 0x00;
  p[2] = 0x80;
  std::uint16_t sum = sensor::kova::image_checksum(&p[3]);
  p[129] = sum >> 8;
  p[130] = sum & 0xFF;
  return sensor::kova::frame(0x8E, p);
}

void BM_VirtualLoad(benchmark::State& state) {
  const std::vector<std::uint8_t> request = {0x10, 0x1F, 0x10, 0x03};
  const std::vector<std::uint8_t> set = set_frame();
  for (auto _ : state) {
    std::string error;
    auto s = sensor::make_sensor("default", &error);
    FakeLine line(s.get());
    line.run_to(3000 * sensor::kMillis);
    line.send(request);
    line.loader_bursts();
    line.run_for(95 * pc::machine::kTickNanos);
    line.send(request);
    line.send(set);
    line.run_for(180 * pc::machine::kTickNanos);
    benchmark::DoNotOptimize(s->record_text().size());
  }
}
BENCHMARK(BM_VirtualLoad)->Unit(benchmark::kMicrosecond);

void BM_DeframeSetFrame(benchmark::State& state) {
  const std::vector<std::uint8_t> wire = set_frame();
  sensor::kova::Deframer d(sensor::kRxCapacity);
  sensor::kova::Frame f;
  for (auto _ : state) {
    for (std::uint8_t b : wire)
      benchmark::DoNotOptimize(d.feed(b, &f));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_DeframeSetFrame);

}  // namespace
