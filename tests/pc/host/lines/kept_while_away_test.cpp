#include "pc/host/lines/kept_while_away.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::host::KeptWhileAway;

// One step while away: a character (state is the line's state it was sent in), or a change
// of the line's state to `state`.
struct Step {
  char byte;  // 0: a change of state
  KeptWhileAway::State state;
};

// What replay hands the device, written out: "[DRB]" for a state (1 set, 0 clear), the
// characters as they are.
std::string replayed(KeptWhileAway* kept, const KeptWhileAway::State& current) {
  std::string out;
  kept->replay(
      current,
      [&](const KeptWhileAway::State& s) {
        out += '[';
        out += s.dtr ? '1' : '0';
        out += s.rts ? '1' : '0';
        out += s.break_on ? '1' : '0';
        out += ']';
      },
      [&](std::uint8_t b) { out += static_cast<char>(b); });
  return out;
}

TEST(KeptWhileAway, ReplaysTheFirstCharactersStateThenEverythingInItsPlace) {
  const KeptWhileAway::State idle = {false, false, false};
  const KeptWhileAway::State ready = {true, true, false};
  const KeptWhileAway::State in_break = {true, true, true};
  struct Case {
    const char* what;
    std::vector<Step> steps;
    KeptWhileAway::State current;
    const char* expected;
  } cases[] = {
      {"nothing kept: the state as it is now", {}, ready, "[110]"},
      {"changes before any character are not kept",
       {{0, ready}, {0, in_break}, {0, ready}},
       idle,
       "[000]"},
      {"the first character's state, not the one before it",
       {{0, ready}, {'a', ready}, {'b', ready}},
       ready,
       "[110]ab"},
      {"a break stays behind the characters before it",
       {{'a', ready}, {0, in_break}, {0, ready}, {'b', ready}},
       ready,
       "[110]a[111][110]b"},
      {"a change after the last character goes last",
       {{'a', idle}, {0, ready}},
       ready,
       "[000]a[110]"},
  };
  for (const Case& c : cases) {
    KeptWhileAway kept;
    for (const Step& s : c.steps) {
      bool said = s.byte ? kept.keep_byte(static_cast<std::uint8_t>(s.byte), s.state)
                         : kept.keep_state(s.state);
      EXPECT_FALSE(said) << c.what;
    }
    EXPECT_EQ(replayed(&kept, c.current), c.expected) << c.what;
    EXPECT_TRUE(kept.empty()) << c.what;
  }
}

TEST(KeptWhileAway, AnOverflowDropsWhatWaitedAndIsSaidOncePerLoss) {
  const KeptWhileAway::State ready = {true, true, false};
  const KeptWhileAway::State in_break = {true, true, true};
  KeptWhileAway kept;
  for (std::size_t i = 0; i < KeptWhileAway::kCapacity; ++i)
    ASSERT_FALSE(kept.keep_byte('x', ready));
  EXPECT_TRUE(kept.keep_byte('y', in_break));  // the one past the room: said
  EXPECT_FALSE(kept.keep_byte('z', in_break));
  EXPECT_EQ(replayed(&kept, ready), "[111]yz");  // what waited before the drop is gone

  for (std::size_t i = 0; i < KeptWhileAway::kCapacity; ++i)
    ASSERT_FALSE(kept.keep_byte('x', ready));
  EXPECT_FALSE(kept.keep_state(in_break)) << "said once per loss";
  kept.new_loss();
  for (std::size_t i = 0; i < KeptWhileAway::kCapacity; ++i)
    kept.keep_byte('x', ready);
  EXPECT_TRUE(kept.keep_byte('w', ready)) << "a new loss says it again";
  EXPECT_EQ(replayed(&kept, in_break), "[110]w");
  EXPECT_STREQ(KeptWhileAway::kOverflowWords,
               "is still away after 64 KiB more output; what waited for it was dropped");
}

}  // namespace
