// What the station reads from a loader's console: the expected transcripts of the loader's
// own end-to-end cases, fed a byte at a time as a pipe may bring them, give the phases in
// order, the dots of each phase as the dialogue's rules count them, and the error.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "station/loader_transcript.h"
#include "tests/support/files.h"

namespace {

using station::LoaderTranscript;
using station::Phase;

// A phase, and its dots when it was left or the output ended.
struct Seen {
  Phase phase;
  int dots;
  bool operator==(const Seen& o) const { return phase == o.phase && dots == o.dots; }
};

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << station::phase_name(s.phase) << " " << s.dots;
}

// What a pass with the break sequence sees until its configuration is sent, then `rest`.
std::vector<Seen> sent(std::vector<Seen> rest) {
  std::vector<Seen> seen = {
      {Phase::kReady, 0}, {Phase::kBreaks, 10}, {Phase::kVersion, 2}, {Phase::kSending, 0}};
  seen.insert(seen.end(), rest.begin(), rest.end());
  return seen;
}

struct Case {
  const char* file;
  bool skip_break, verify;
  std::vector<Seen> seen;
  bool accepted;
  const char* error;
  bool verified = false;
};

const Case kCases[] = {
    {"accepted", false, false, sent({{Phase::kWaiting, 3}, {Phase::kResetting, 0}}), true, ""},
    // Debug lines between the dots: a frame's dump ends without a period.
    {"accepted_v1", false, false, sent({{Phase::kWaiting, 3}, {Phase::kResetting, 0}}), true, ""},
    {"rejected", false, false, sent({{Phase::kWaiting, 3}}), false,
     "SEEPROM Configuration Rejected."},
    {"no_answer", false, false, sent({{Phase::kWaiting, 11}}), false,
     "GPS did not acknowledge configuration message"},
    {"no_sensor",
     false,
     false,
     {{Phase::kReady, 0}, {Phase::kBreaks, 10}, {Phase::kVersion, 12}},
     false,
     "GPS Not Responding"},
    {"skip_break",
     true,
     false,
     {{Phase::kReady, 0},
      {Phase::kVersion, 2},
      {Phase::kSending, 0},
      {Phase::kWaiting, 3},
      {Phase::kResetting, 0}},
     true,
     ""},
    {"force_kova",
     false,
     false,
     {{Phase::kReady, 0}, {Phase::kBreaks, 10}, {Phase::kVersion, 2}},
     false,
     ""},
    {"esc_warning", false, false, {{Phase::kReady, 0}}, false, ""},
    {"verify", false, true,
     sent({{Phase::kWaiting, 3}, {Phase::kVerifying, 1}, {Phase::kResetting, 0}}), true, "", true},
    // Under ~d the differing byte is named on a debug line before the error.
    {"verify_stores_wrong", false, true, sent({{Phase::kWaiting, 3}, {Phase::kVerifying, 1}}), true,
     "SEEPROM Configuration Read Back Differs"},
    {"verify_no_read", false, true, sent({{Phase::kWaiting, 3}, {Phase::kVerifying, 7}}), true,
     "GPS did not answer the read request"},
};

TEST(LoaderTranscript, ReadsThePhasesDotsAndErrorOfEachPass) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    std::string out =
        test_support::read_file(std::string(QUARN_E2E_EXPECTED_DIR) + "/" + c.file + ".out");
    ASSERT_FALSE(out.empty());
    LoaderTranscript t(c.skip_break, c.verify);
    std::vector<Seen> seen = {{t.phase(), 0}};
    for (char ch : out) {
      int dots = t.dots();
      t.feed(&ch, 1);
      if (t.phase() != seen.back().phase) {
        seen.back().dots = dots;
        seen.push_back({t.phase(), 0});
      }
    }
    t.end();
    seen.back().dots = t.dots();
    std::vector<Seen> want = {{Phase::kStarting, 0}};
    want.insert(want.end(), c.seen.begin(), c.seen.end());
    EXPECT_EQ(seen, want);
    EXPECT_EQ(t.accepted(), c.accepted);
    EXPECT_EQ(t.error(), c.error);
    EXPECT_EQ(t.verified(), c.verified);

    // The whole output at once reads the same, and still names every phase it went through.
    LoaderTranscript whole(c.skip_break, c.verify);
    whole.feed(out.data(), out.size());
    whole.end();
    std::vector<Phase> phases;
    for (const Seen& x : c.seen)
      phases.push_back(x.phase);
    EXPECT_EQ(whole.take_entered(), phases);
    EXPECT_EQ(whole.take_entered(), std::vector<Phase>());
    EXPECT_EQ(whole.phase(), c.seen.back().phase);
    EXPECT_EQ(whole.dots(), c.seen.back().dots);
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
