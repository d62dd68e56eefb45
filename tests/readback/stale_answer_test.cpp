// quarn-read takes only an answer to its own request: a read-back that began before the read
// request had left the port answers something else (against a peer that sends a sound
// variant-1 image as soon as 10 8E arrives and then the erased image it really stores), and it
// takes that answer however long its main line is held up as the request leaves. Inside the
// process on virtual time.
#include <gtest/gtest.h>

#include <string>

#include "sensor/kova.h"
#include "tests/support/images.h"
#include "tests/support/main_line_stall.h"
#include "tests/support/program_in_process.h"
#include "tests/support/stale_read_peer.h"

int quarn_read_main(int argc, char** argv);

namespace {

TEST(StaleAnswer, AReadBackBegunBeforeTheRequestLeftIsNotTaken) {
  test_support::Image erased;
  erased.fill(0xFF);
  test_support::StaleReadPeer peer({0x10, 0x8E}, test_support::variant_image(1), erased, 0xFFFF);
  test_support::InProcessLoad load;
  load.com1 = &peer;
  load.args = {"-b", "--expect", "1"};
  test_support::InProcessResult r =
      test_support::run_in_process(quarn_read_main, "quarn-read", load);

  EXPECT_EQ(peer.stale_answers, 1) << "the peer never answered early";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.failure;
  EXPECT_NE(r.out.find("\nStored configuration: erased"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("as expected"), std::string::npos) << r.out;
}

// A prompt answer to the read request, and a main line busy for 10 ms at one step of the wait,
// each step in turn from the moment the request's last character is written into the UART.
TEST(StaleAnswer, AReadBackIsTakenWhereverTheMainLineStallsAsTheRequestLeaves) {
  const test_support::Image image = test_support::variant_image(1);
  for (int step = 1; step <= 60; ++step) {
    SCOPED_TRACE("stall at step " + std::to_string(step));
    test_support::StaleReadPeer sensor({}, image, image,
                                       sensor::kova::image_checksum(image.data()));
    test_support::StallWhenRequestLeaves peer(&sensor, {0x10, 0x8E}, 1, step, 10 * 1000000LL);
    test_support::InProcessLoad load;
    load.com1 = &peer;
    load.args = {"-b", "--expect", "1"};
    test_support::InProcessResult r =
        test_support::run_in_process(quarn_read_main, "quarn-read", load);

    ASSERT_TRUE(peer.stalled());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.failure;
    EXPECT_NE(r.out.find("\nVariant 1, as expected."), std::string::npos) << r.out;
    if (HasFailure())
      break;
  }
}

}  // namespace
