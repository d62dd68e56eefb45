// A sensor already in the binary protocol that answers a read request before it has heard
// it out: as soon as the request's first bytes (`trigger`) arrive it sends the read-back of a
// sound image (a stale answer, as a device server's buffer may hold one), and once the request
// is whole, the read-back of what it really stores. It answers the version request and
// accepts every set packet without storing it, each at once. With an empty trigger it sends
// no stale answer: a sensor that answers every request as soon as it has it. For virtual time
// (program_in_process.h).
#ifndef TESTS_SUPPORT_STALE_READ_PEER_H
#define TESTS_SUPPORT_STALE_READ_PEER_H

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "pc/machine/line.h"
#include "sensor/kova.h"
#include "sensor/sensor.h"
#include "sensor/transmitter.h"
#include "tests/support/images.h"

namespace test_support {

class StaleReadPeer : public pc::machine::LinePeer {
 public:
  StaleReadPeer(const std::vector<std::uint8_t>& trigger, const Image& stale, const Image& stored,
                std::uint16_t stored_checksum)
      : trigger_(trigger),
        stale_(read_back(stale, sensor::kova::image_checksum(stale.data()))),
        stored_(read_back(stored, stored_checksum)),
        rx_(512) {}

  void attach(pc::machine::LineHost* host) override { host_ = host; }
  void on_byte(pc::machine::Nanos t, std::uint8_t byte) override {
    seen_.push_back(byte);
    if (seen_.size() > trigger_.size())
      seen_.pop_front();
    if (!trigger_.empty() && std::vector<std::uint8_t>(seen_.begin(), seen_.end()) == trigger_) {
      tx_.queue(t, stale_);
      ++stale_answers;
    }
    sensor::kova::Frame f;
    if (!rx_.feed(byte, &f).ended || f.status != sensor::kova::FrameStatus::kOk)
      return;
    frames.push_back(f.id);
    using namespace sensor::kova;
    if (f.id == kIdVersionRequest) {
      tx_.queue(t, frame(kIdVersionReport, std::vector<std::uint8_t>(sensor::kVersionReport,
                                                                     sensor::kVersionReport + 10)));
    } else if (f.id == kIdCommand && !f.payload.empty() && f.payload[0] == kSubSet) {
      tx_.queue(t, frame(kIdReport, {kSubAccepted}));
    } else if (f.id == kIdCommand && f.payload.size() == 1 && f.payload[0] == kSubImage) {
      tx_.queue(t, stored_);
    }
  }
  void on_break(pc::machine::Nanos, bool) override {}
  pc::machine::Nanos next_event() const override { return tx_.done_at(); }
  void on_time(pc::machine::Nanos) override {
    sensor::Transmitter::Item item = tx_.done();
    host_->receive(item.byte, item.flags);
  }

  std::vector<std::uint8_t> frames;  // ids of the frames received whole, in order
  int stale_answers = 0;

 private:
  static std::vector<std::uint8_t> read_back(const Image& image, std::uint16_t checksum) {
    using namespace sensor::kova;
    std::vector<std::uint8_t> payload(3 + image.size());
    payload[0] = kSubImage;
    payload[2] = 0x80;
    std::copy(image.begin(), image.end(), payload.begin() + 3);
    payload.push_back(static_cast<std::uint8_t>(checksum >> 8));
    payload.push_back(static_cast<std::uint8_t>(checksum & 0xFF));
    return frame(kIdReport, payload);
  }

  std::vector<std::uint8_t> trigger_;
  std::vector<std::uint8_t> stale_, stored_;
  std::deque<std::uint8_t> seen_;
  sensor::kova::Deframer rx_;
  sensor::Transmitter tx_;
  pc::machine::LineHost* host_ = nullptr;
};

}  // namespace test_support

#endif
