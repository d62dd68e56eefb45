#include "pc/host/lines/kept_while_away.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// An entry written out: "[DRB]" for a state (1 set, 0 clear), a character as it is.
std::string text(const KeptWhileAway::Entry& e) {
  if (!e.is_state)
    return std::string(1, static_cast<char>(e.byte));
  std::string out = "[";
  out += e.state.dtr ? '1' : '0';
  out += e.state.rts ? '1' : '0';
  out += e.state.break_on ? '1' : '0';
  return out + "]";
}

// One connection of a device: each entry handed to it is one byte, counted from `queued` on
// (the line's count over all connections); it accepts at most `takes` of them, and is found
// gone at the hand numbered `lost_at` (0 first).
struct Device {
  static constexpr std::size_t kNever = ~std::size_t{0};
  Device(KeptWhileAway* k, std::uint64_t* q, std::size_t t = kNever, std::size_t l = kNever)
      : kept(k), queued(q), takes(t), lost_at(l), first(*q) {}
  KeptWhileAway* kept;
  std::uint64_t* queued;
  std::size_t takes, lost_at;
  std::uint64_t first;
  std::size_t hands = 0;
  std::string got;

  bool hand(const KeptWhileAway::Entry& e, std::uint64_t* end) {
    if (hands++ == lost_at) {
      kept->lost();
      return false;
    }
    got += text(e);
    *end = ++*queued;
    kept->accepted(std::min<std::uint64_t>(*queued, first + takes));
    return true;
  }
};

// What replay hands a device that takes everything.
std::string replayed(KeptWhileAway* kept, const KeptWhileAway::State& current,
                     std::uint64_t* queued) {
  Device d{kept, queued};
  kept->replay(current,
               [&](const KeptWhileAway::Entry& e, std::uint64_t* end) { return d.hand(e, end); });
  return d.got;
}

std::string replayed(KeptWhileAway* kept, const KeptWhileAway::State& current) {
  std::uint64_t queued = 0;
  return replayed(kept, current, &queued);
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

// The device goes again while or after what waited is replayed to it: what it had not
// accepted waits for the next connection, in order, with the changes in their places, and
// nothing it accepted goes twice.
TEST(KeptWhileAway, WhatALostDeviceHadNotAcceptedWaitsAgain) {
  const KeptWhileAway::State ready = {true, true, false};
  const KeptWhileAway::State in_break = {true, true, true};
  const std::vector<Step> away = {{'a', ready},    {'b', ready}, {0, in_break},
                                  {'c', in_break}, {0, ready},   {'d', ready}};
  // The first replay hands "[110]ab[111]c[110]d", one byte each.
  struct Case {
    const char* what;
    std::size_t takes;    // bytes the device accepted
    std::size_t lost_at;  // the hand that found it gone (kNever: it went after the replay)
    const char* then;     // characters sent to it after the replay, before it went
    const char* expected;
  } cases[] = {
      {"gone at the first state: all of it again", 0, 0, "", "[110]ab[111]c[110]d"},
      {"gone before it accepted any", 0, 4, "", "[110]ab[111]c[110]d"},
      {"gone at the break: the break waits again", 3, 3, "", "[111]c[110]d"},
      {"what it accepted is not sent twice", 3, 5, "", "[111]c[110]d"},
      {"gone after the replay: the first waiting character's state", 2, Device::kNever, "",
       "[110]b[111]c[110]d"},
      {"sent after the replay waits behind the rest", 4, Device::kNever, "ef", "[111]c[110]def"},
      {"it accepted everything: nothing again", 9, Device::kNever, "ef", "[110]"},
  };
  for (const Case& c : cases) {
    KeptWhileAway kept;
    for (const Step& s : away) {
      if (s.byte)
        kept.keep_byte(static_cast<std::uint8_t>(s.byte), s.state);
      else
        kept.keep_state(s.state);
    }
    std::uint64_t queued = 0;
    Device d{&kept, &queued, c.takes, c.lost_at};
    auto hand = [&](const KeptWhileAway::Entry& e, std::uint64_t* end) { return d.hand(e, end); };
    kept.replay(ready, hand);
    if (c.lost_at == Device::kNever) {
      // What of the replay still waits to leave does not make the device look stuck.
      EXPECT_EQ(kept.replay_waiting(), 7 - std::min<std::size_t>(c.takes, 7)) << c.what;
      for (const char* p = c.then; *p; ++p)
        ASSERT_TRUE(kept.send({false, static_cast<std::uint8_t>(*p), ready}, hand)) << c.what;
      EXPECT_FALSE(kept.lost()) << c.what;
    }
    EXPECT_EQ(kept.replay_waiting(), 0u) << c.what << ": it went with the connection";
    EXPECT_EQ(replayed(&kept, ready, &queued), c.expected) << c.what;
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
  EXPECT_FALSE(kept.lost());
  for (std::size_t i = 0; i < KeptWhileAway::kCapacity; ++i)
    kept.keep_byte('x', ready);
  EXPECT_TRUE(kept.keep_byte('w', ready)) << "a new loss says it again";
  EXPECT_EQ(replayed(&kept, in_break), "[110]w");

  // A device that accepted none of a full replay, nor what was sent to it after, and went
  // again: what it had not accepted waits again, and more than the room is dropped and said.
  for (std::size_t i = 0; i < KeptWhileAway::kCapacity; ++i)
    kept.keep_byte('x', ready);
  std::uint64_t queued = 0;
  Device d{&kept, &queued, 0};
  auto hand = [&](const KeptWhileAway::Entry& e, std::uint64_t* end) { return d.hand(e, end); };
  kept.replay(ready, hand);
  ASSERT_TRUE(kept.send({false, 'v', in_break}, hand));
  EXPECT_TRUE(kept.lost());
  EXPECT_EQ(replayed(&kept, ready, &queued), "[111]v");
  EXPECT_STREQ(KeptWhileAway::kOverflowWords,
               "is still away after 64 KiB more output; what waited for it was dropped");
}

}  // namespace
