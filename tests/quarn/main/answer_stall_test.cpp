// An answer is taken when it began after the request had left, however long the main line is
// held up as the request leaves: busy for 10 ms at one step of the wait, each step in turn
// from the moment the request's last character is written into the UART. A good answer sent
// at once is taken; an accept whose DLE came while that character still waited in the UART is
// not. The loader's entry runs inside the process on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sensor/kova.h"
#include "sensor/sensor.h"
#include "tests/support/images.h"
#include "tests/support/load_in_process.h"
#include "tests/support/main_line_stall.h"
#include "tests/support/stale_read_peer.h"

namespace {

constexpr pc::machine::Nanos kStall = 10 * 1000000LL;
// More steps than the wait's turns take until the request's last character has started.
constexpr int kSteps = 60;

struct Wait {
  const char* name;
  const char* option;  // with -b
  int frame;           // which frame opened by 10 8E is the request
  const char* success;
};

class AnswerAfterAStall : public testing::TestWithParam<Wait> {};

TEST_P(AnswerAfterAStall, IsTakenWhereverTheMainLineStalls) {
  const Wait& wait = GetParam();
  const test_support::Image image = test_support::variant_image(1);
  for (int step = 1; step <= kSteps; ++step) {
    SCOPED_TRACE("stall at step " + std::to_string(step));
    test_support::StaleReadPeer sensor({}, image, image,
                                       sensor::kova::image_checksum(image.data()));
    test_support::StallWhenRequestLeaves peer(&sensor, {0x10, 0x8E}, wait.frame, step, kStall);
    test_support::InProcessLoad load;
    load.com1 = &peer;
    load.args = {"-b"};
    if (*wait.option)
      load.args.push_back(wait.option);
    load.keys = "   n";
    test_support::InProcessResult r = test_support::load_in_process(load);

    ASSERT_TRUE(peer.stalled());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.failure;
    EXPECT_NE(r.out.find(wait.success), std::string::npos) << r.out;
    if (HasFailure())
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Waits, AnswerAfterAStall,
                         testing::Values(Wait{"accept", "", 1, "\nConfiguration Accepted!"},
                                         Wait{"verify", "~v", 2, "\nConfiguration Verified!"}),
                         [](const testing::TestParamInfo<Wait>& info) { return info.param.name; });

// A sensor in the binary protocol that sends an accept too early: its DLE arrives half a
// character after the set packet's last character went into the UART's holding register (a
// character before that one starts on the wire), the rest after; then, once the set packet is
// whole, it rejects it.
class EarlyAcceptPeer : public pc::machine::LinePeer {
 public:
  explicit EarlyAcceptPeer(const test_support::Image& image) : rx_(512) {
    using namespace sensor::kova;
    std::vector<std::uint8_t> payload(3 + kStoredBytes);
    payload[0] = kSubSet;
    payload[2] = 0x80;
    std::copy(image.begin(), image.end(), payload.begin() + 3);
    std::uint16_t checksum = image_checksum(image.data());
    payload[3 + kImageBytes] = static_cast<std::uint8_t>(checksum >> 8);
    payload[4 + kImageBytes] = static_cast<std::uint8_t>(checksum & 0xFF);
    set_length_ = frame(kIdCommand, payload).size();
  }

  void attach(pc::machine::LineHost* host) override { host_ = host; }
  void on_byte(pc::machine::Nanos t, std::uint8_t byte) override {
    using namespace sensor::kova;
    const pc::machine::Nanos c = pc::machine::char_nanos(host_->format());
    sensor::kova::Frame f;
    sensor::kova::Deframer::Result r = rx_.feed(byte, &f);
    if (r.started) {
      id_ = byte;
      wire_ = 2;
    } else if (rx_.in_frame()) {
      ++wire_;
    }
    // DLE, 8E, then the doubled sub-id of a set packet.
    if (id_ == kIdCommand && wire_ == 3)
      in_set_ = byte == kDle;
    if (in_set_ && wire_ == set_length_ - 2)  // the last one is now in the holding register
      send(t + c / 2, frame(kIdReport, {kSubAccepted}));
    if (!r.ended || f.status != FrameStatus::kOk)
      return;
    if (f.id == kIdVersionRequest) {
      send(t, frame(kIdVersionReport, std::vector<std::uint8_t>(sensor::kVersionReport,
                                                                sensor::kVersionReport + 10)));
    } else if (f.id == kIdCommand && !f.payload.empty() && f.payload[0] == kSubSet) {
      set_wire = f.wire;
      in_set_ = false;
      send(t + 4 * c, frame(kIdReport, {kSubRejected}));
    }
  }
  void on_break(pc::machine::Nanos, bool) override {}
  pc::machine::Nanos next_event() const override {
    return out_.empty() ? pc::machine::kNever : out_.front().first;
  }
  void on_time(pc::machine::Nanos t) override {
    while (!out_.empty() && out_.front().first <= t) {
      host_->receive(out_.front().second, 0);
      out_.erase(out_.begin());
    }
  }

  std::size_t set_length() const { return set_length_; }
  std::size_t set_wire = 0;  // the set packet's length on the wire, as received

 private:
  // Each byte arrives one character after the one before, the first at `first`, after
  // whatever is already queued.
  void send(pc::machine::Nanos first, const std::vector<std::uint8_t>& bytes) {
    const pc::machine::Nanos c = pc::machine::char_nanos(host_->format());
    pc::machine::Nanos t = out_.empty() ? first : std::max(first, out_.back().first + c);
    for (std::uint8_t b : bytes) {
      out_.push_back({t, b});
      t += c;
    }
    host_->reschedule();
  }

  pc::machine::LineHost* host_ = nullptr;
  sensor::kova::Deframer rx_;
  std::size_t set_length_ = 0;
  std::uint8_t id_ = 0;   // of the frame being received
  std::size_t wire_ = 0;  // its bytes so far
  bool in_set_ = false;
  std::vector<std::pair<pc::machine::Nanos, std::uint8_t>> out_;
};

TEST(EarlyAccept, IsNotTakenHoweverLateTheMainLineLooks) {
  for (int step = 1; step <= kSteps; ++step) {
    SCOPED_TRACE("stall at step " + std::to_string(step));
    EarlyAcceptPeer sensor(test_support::variant_image(1));
    test_support::StallWhenRequestLeaves peer(&sensor, {0x10, 0x8E}, 1, step, kStall);
    test_support::InProcessLoad load;
    load.com1 = &peer;
    load.args = {"-b"};
    load.keys = "   n";
    test_support::InProcessResult r = test_support::load_in_process(load);

    ASSERT_TRUE(peer.stalled());
    ASSERT_EQ(sensor.set_wire, sensor.set_length());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.failure;
    EXPECT_NE(r.out.find("\n\nERROR: SEEPROM Configuration Rejected.\n"), std::string::npos)
        << r.out;
    if (HasFailure())
      break;
  }
}

}  // namespace
