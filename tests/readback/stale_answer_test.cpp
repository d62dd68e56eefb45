// quarn-read takes only an answer to its own request: a read-back that began before the read
// request had wholly left the port answers something else. Inside the process on virtual
// time, against a peer that sends a sound variant-1 image as soon as 10 8E arrives and then
// the erased image it really stores.
#include <gtest/gtest.h>

#include "tests/support/images.h"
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

}  // namespace
