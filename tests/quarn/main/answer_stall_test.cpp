// A good answer is taken however long the main line is held up as the request leaves: a
// sensor that answers the set packet and the read request at once, and a main line that is
// busy for 10 ms at one step of the wait, each step in turn from the moment the request's
// last character is written into the UART. The loader's entry runs inside the process on
// virtual time.
#include <gtest/gtest.h>

#include <string>

#include "sensor/kova.h"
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

}  // namespace
