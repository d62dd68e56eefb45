/*
 * Applies a scenario's faults to the bytes passing between the line and the sensor model. Received
 * bytes are counted and perhaps dropped, then finished frames may be altered. On the way out,
 * before_send() queues unwanted traffic, damage_sent() changes the payload before framing and
 * queue_sent() puts the framed bytes in the transmitter. Noise runs on its own deadline, which
 * power_on() starts and noise_due() renews.
 */
#include "sensor/fault_injection.h"

#include "sensor/sensor.h"

namespace sensor {
namespace {

constexpr std::size_t kCorruptAt = 20;
constexpr std::size_t kLongPayload = 400;
constexpr std::size_t kStormBytes = 256;
constexpr pc::machine::Nanos kTxBreakWidth = 3 * kCharNanos;

}  // namespace

void FaultInjector::power_on(pc::machine::Nanos t) {
  if (s_.noise)
    noise_at_ = t + kNoiseInterval;
}

// With drop_rx_every at 3, bytes 3, 6 and 9 are lost. The zero test comes first because it guards
// the modulo.
bool FaultInjector::loses_received() {
  ++received_;
  return s_.drop_rx_every != 0 && received_ % s_.drop_rx_every == 0;
}

void FaultInjector::damage_received(kova::Frame& frame) {
  if (s_.corrupt_rx && frame.payload.size() > kCorruptAt)
    frame.payload[kCorruptAt] ^= 0x01;
}

void FaultInjector::before_send(pc::machine::Nanos t, Record& record, Transmitter& tx) {
  if (s_.break_before) {
    record.event(t, "txbreak");
    tx.queue_item(t, {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError, kTxBreakWidth});
  }
  if (s_.storm_before) {
    record.event(t, "storm").num("bytes", kStormBytes);
    tx.queue(t, std::vector<std::uint8_t>(kStormBytes, kova::kDle));
  }
  if (s_.cut_before) {
    std::vector<std::uint8_t> wire = kova::frame(kova::kIdReport, {kova::kSubAccepted});
    // Dropping the closing DLE ETX leaves three of the five bytes, so the frame stays open until
    // the next packet's DLE and id cut it.
    wire.resize(wire.size() - 2);
    record.event(t, "send")
        .hex("id", kova::kIdReport)
        .num("len", 1)
        .num("wire", wire.size())
        .name("what", "cut");
    tx.queue(t, wire);
  }
  if (s_.long_before) {
    std::vector<std::uint8_t> p(kLongPayload);
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> wire = kova::frame(kova::kIdVersionReport, p);
    record.event(t, "send")
        .hex("id", kova::kIdVersionReport)
        .num("len", p.size())
        .num("wire", wire.size())
        .name("what", "long");
    tx.queue(t, wire);
  }
}

// Removes the middle byte, index 2 of 5. Framing happens afterwards, so the packet is still well
// formed, only one byte short.
void FaultInjector::damage_sent(std::vector<std::uint8_t>& payload) {
  if (s_.drop_tx && !payload.empty())
    payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(payload.size() / 2));
}

// A verdict on the wire is DLE 0x8F SUB DLE ETX. Flipping one bit of SUB breaks its odd
// parity, so the receiver flags it; 0x13 flipped at bit 0 reads as 0x12, an accept.
void FaultInjector::queue_sent(pc::machine::Nanos t, const std::vector<std::uint8_t>& wire,
                               Record& record, Transmitter& tx) {
  constexpr std::size_t kSubAt = 2;
  if (!s_.garble_verdict || wire.size() != 5 || wire[1] != kova::kIdReport) {
    tx.queue(t, wire);
    return;
  }
  const std::uint8_t garbled = static_cast<std::uint8_t>(wire[kSubAt] ^ 0x01);
  record.event(t, "garble").hex("sent", wire[kSubAt]).hex("arrives", garbled);
  // Queued in three parts so that only the SUB byte carries the parity error.
  tx.queue(t, {wire.begin(), wire.begin() + kSubAt});
  tx.queue_item(t, {garbled, pc::machine::kRxParityError, kCharNanos});
  tx.queue(t, {wire.begin() + kSubAt + 1, wire.end()});
}

// Unsigned arithmetic wraps at 32 bits, and the fixed seed repeats the same noise in each run.
std::uint32_t FaultInjector::next_random() {
  lcg_ = lcg_ * 1103515245u + 12345u;
  return lcg_ >> 16;
}

void FaultInjector::noise_due(pc::machine::Nanos t, Record& record, Transmitter& tx) {
  // Renewed before the busy test, so noise that finds the transmitter busy is skipped, not
  // postponed.
  noise_at_ = t + kNoiseInterval;
  if (!tx.empty())
    return;
  std::size_t n = 1 + next_random() % 6;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < n) {
    std::uint8_t b = static_cast<std::uint8_t>(next_random());
    // A DLE could open a frame at the receiver, so it is drawn again; n still counts the bytes
    // sent.
    if (b != kova::kDle)
      bytes.push_back(b);
  }
  record.event(t, "noise").num("bytes", n);
  tx.queue(t, bytes);
}

}  // namespace sensor
