// ~v takes only a read-back that answers its own read request: a peer that sends back the very
// image it was sent as soon as the request begins, and then the erased image it really
// stores, fails the pass, and the sensor is not reset. The loader's entry runs inside the
// process on virtual time.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/images.h"
#include "tests/support/load_in_process.h"
#include "tests/support/stale_read_peer.h"

namespace {

TEST(VerifyStaleAnswer, AReadBackBegunBeforeTheRequestLeftIsNotTaken) {
  test_support::Image erased;
  erased.fill(0xFF);
  // 10 8E also begins the set packet: the stale read-back that answers it is ignored there.
  test_support::StaleReadPeer peer({0x10, 0x8E}, test_support::variant_image(1), erased, 0xFFFF);
  test_support::InProcessLoad load;
  load.com1 = &peer;
  load.args = {"-b", "~v"};
  load.keys = "   n";
  test_support::InProcessResult r = test_support::load_in_process(load);

  EXPECT_EQ(peer.stale_answers, 2) << "the peer never answered early";
  EXPECT_EQ(r.exit_code, 1) << r.out << r.failure;
  EXPECT_NE(r.out.find("\nConfiguration Accepted!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\nERROR: SEEPROM Configuration Read Back Differs"), std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(peer.frames.begin(), peer.frames.end(), 0x1E), 0) << "reset sent";
}

}  // namespace
