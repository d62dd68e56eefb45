// What the station reads from a loader's console: the expected transcripts of the loader's
// own end-to-end cases, fed a byte at a time as a pipe may bring them, give the phases in
// order, the dots of each phase as the dialogue's rules count them, and the error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/loader_transcript.h"
#include "tests/support/files.h"

namespace {

using station::LoaderTranscript;
using station::Phase;

struct Case {
  const char* file;
  bool skip_break, verify;
  std::vector<Phase> phases;
  std::vector<int> dots;  // of each phase, when it was left or the output ended
  bool accepted;
  const char* error;
  bool verified = false;
};

const Case kCases[] = {
    {"accepted",
     false,
     false,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting,
      Phase::kResetting},
     {0, 10, 2, 0, 3, 0},
     true,
     ""},
    // Debug lines between the dots: a frame's dump ends without a period.
    {"accepted_v1",
     false,
     false,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting,
      Phase::kResetting},
     {0, 10, 2, 0, 3, 0},
     true,
     ""},
    {"rejected",
     false,
     false,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting},
     {0, 10, 2, 0, 3},
     false,
     "SEEPROM Configuration Rejected."},
    {"no_answer",
     false,
     false,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting},
     {0, 10, 2, 0, 11},
     false,
     "GPS did not acknowledge configuration message"},
    {"no_sensor",
     false,
     false,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion},
     {0, 10, 12},
     false,
     "GPS Not Responding"},
    {"skip_break",
     true,
     false,
     {Phase::kReady, Phase::kVersion, Phase::kSending, Phase::kWaiting, Phase::kResetting},
     {0, 2, 0, 3, 0},
     true,
     ""},
    {"force_kova",
     false,
     false,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion},
     {0, 10, 2},
     false,
     ""},
    {"esc_warning", false, false, {Phase::kReady}, {0}, false, ""},
    {"verify",
     false,
     true,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting,
      Phase::kVerifying, Phase::kResetting},
     {0, 10, 2, 0, 3, 1, 0},
     true,
     "",
     true},
    // Under ~d the differing byte is named on a debug line before the error.
    {"verify_stores_wrong",
     false,
     true,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting,
      Phase::kVerifying},
     {0, 10, 2, 0, 3, 1},
     true,
     "SEEPROM Configuration Read Back Differs"},
    {"verify_no_read",
     false,
     true,
     {Phase::kReady, Phase::kBreaks, Phase::kVersion, Phase::kSending, Phase::kWaiting,
      Phase::kVerifying},
     {0, 10, 2, 0, 3, 7},
     true,
     "GPS did not answer the read request"},
};

TEST(LoaderTranscript, ReadsThePhasesDotsAndErrorOfEachPass) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string out =
        test_support::read_file(std::string(QUARN_E2E_EXPECTED_DIR) + "/" + c.file + ".out");
    ASSERT_FALSE(out.empty());
    LoaderTranscript t(c.skip_break, c.verify);
    std::vector<Phase> phases = {t.phase()};
    std::vector<int> dots;
    int last_dots = 0;
    for (char ch : out) {
      t.feed(&ch, 1);
      if (t.phase() != phases.back()) {
        dots.push_back(last_dots);
        phases.push_back(t.phase());
      }
      last_dots = t.dots();
    }
    t.end();
    dots.push_back(last_dots);
    std::vector<Phase> want_phases = {Phase::kStarting};
    want_phases.insert(want_phases.end(), c.phases.begin(), c.phases.end());
    std::vector<int> want_dots = {0};
    want_dots.insert(want_dots.end(), c.dots.begin(), c.dots.end());
    EXPECT_EQ(phases, want_phases);
    EXPECT_EQ(dots, want_dots);
    EXPECT_EQ(t.accepted(), c.accepted);
    EXPECT_EQ(t.error(), c.error);
    EXPECT_EQ(t.verified(), c.verified);

    // The whole output at once reads the same, and still names every phase it went through.
    LoaderTranscript whole(c.skip_break, c.verify);
    whole.feed(out.data(), out.size());
    whole.end();
    EXPECT_EQ(whole.take_entered(), c.phases);
    EXPECT_EQ(whole.take_entered(), std::vector<Phase>());
    EXPECT_EQ(whole.phase(), c.phases.back());
    EXPECT_EQ(whole.dots(), c.dots.back());
    EXPECT_EQ(whole.error(), c.error);
  }
}

// An error line cut off by the end of the output still says why.
TEST(LoaderTranscript, AnErrorWithoutItsLineEndCounts) {
  LoaderTranscript t(false, false);
  std::string out = "\n\nERROR: GPS Not Responding";
  t.feed(out.data(), out.size());
  EXPECT_EQ(t.error(), "");
  t.end();
  EXPECT_EQ(t.error(), "GPS Not Responding");
}

}  // namespace
