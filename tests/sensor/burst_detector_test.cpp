// The break burst detector's rules, edge by edge: which pulses count, which pulses belong to
// one burst, and which pulse forces the sensor into the KOVA protocol.
#include "sensor/burst_detector.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "sensor/sensor.h"

namespace {

using pc::machine::Nanos;

// Plays hand-written lists of break edges into a sensor::BurstDetector and compares a text
// transcript of its answers with the expected lines. The rows of kCases give their times in
// microseconds; run() scales them to nanoseconds, closes a burst that has fallen due before it
// passes on the next edge, and writes a line for a pulse, an ignored edge or a closed burst. The
// transcript is compared whole, so the order of the lines counts as much as their numbers. Asserts
// at the end tie the literal times to the detector's constants.
constexpr Nanos kMicros = 1000;

struct Edge {
  Nanos us;  // microseconds
  // True begins a break and false ends it; two alike in a row are allowed, to test repeated edges.
  bool on;
};

std::vector<Edge> pulse(Nanos start_us, Nanos end_us) {
  return {{start_us, true}, {end_us, false}};
}

// Appends without sorting, so a row must join its pieces in time order: run() walks the edges as
// they stand.
std::vector<Edge> operator+(std::vector<Edge> a, const std::vector<Edge>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// `count` pulses of `width_us`, each starting `period_us` after the previous one.
std::vector<Edge> pulses(Nanos first_us, int count, Nanos width_us, Nanos period_us) {
  std::vector<Edge> e;
  // pulses(0, 3, 100000, 300000) starts at 0, 300000 and 600000, and its last pulse ends at
  // 700000.
  for (int i = 0; i < count; ++i)
    e = e + pulse(first_us + i * period_us, first_us + i * period_us + width_us);
  return e;
}

struct BurstCase {
  const char* name;
  std::vector<Edge> edges;
  std::vector<std::string> expected;  // in microseconds
};

// The division drops anything below a microsecond; the rows lose nothing by it, as their edges and
// the burst gap are whole microseconds.
std::string us(Nanos t) {
  return std::to_string(t / kMicros);
}

// Feeds the edges as the model does, closing a burst that is due before the next edge, and
// describes what the detector made of them.
std::vector<std::string> run(const std::vector<Edge>& edges) {
  sensor::BurstDetector d;
  std::vector<std::string> out;
  auto close = [&] {
    // Read before close(), while the burst that this due time belongs to is still open.
    Nanos at = d.close_at();
    sensor::Burst b = d.close();
    out.push_back("burst " + us(b.start) + "-" + us(b.end) + " pulses=" + std::to_string(b.pulses) +
                  " counted=" + std::to_string(b.counted) + (b.forced ? " forced" : "") +
                  " closes " + us(at));
  };
  for (const Edge& e : edges) {
    Nanos t = e.us * kMicros;
    // An edge exactly at the due time comes too late to join. After a pulse ending at 100000 the
    // burst is due at 600000, so an edge at 600000 finds it closed, while one at 599999 still
    // extends it.
    if (d.close_at() <= t)
      close();
    if (e.on) {
      // A refused begin leaves the running pulse as it was: with on at 0 and 10000 and off at
      // 30000, the width is still 30000.
      if (!d.begin(t))
        out.push_back("ignored on " + us(t));
      continue;
    }
    sensor::Pulse p;
    // The pulse is read only when end() returns true; an off edge with no break running yields
    // none.
    if (!d.end(t, &p)) {
      out.push_back("ignored off " + us(t));
      continue;
    }
    out.push_back("pulse " + us(p.start) + "+" + us(p.width) + (p.counted ? " counted" : "") +
                  (p.forces ? " forces" : ""));
  }
  // The last burst has no later edge to close it, so it is closed here. A row that never opened
  // one, such as the lone off edge, has kNever and adds no burst line.
  if (d.close_at() != pc::machine::kNever)
    close();
  return out;
}

// The closing time is the end of the burst's last pulse plus 500000, whether or not that pulse
// counted: a pulse from 0 to 19999 closes at 519999. The word "forces" marks the pulse that brings
// the counted number to three, and "forced" marks the burst that holds it.
const BurstCase kCases[] = {
    {"a pulse of the minimum width counts",
     pulse(0, 20000),
     {"pulse 0+20000 counted", "burst 0-20000 pulses=1 counted=1 closes 520000"}},
    {"a pulse just short of it does not",
     pulse(0, 19999),
     {"pulse 0+19999", "burst 0-19999 pulses=1 counted=0 closes 519999"}},
    {"the third counting pulse of a burst forces at its end",
     pulses(0, 3, 100000, 300000),
     {"pulse 0+100000 counted", "pulse 300000+100000 counted", "pulse 600000+100000 counted forces",
      "burst 0-700000 pulses=3 counted=3 forced closes 1200000"}},
    {"a gap of exactly the burst gap starts a new burst",
     pulse(0, 100000) + pulse(600000, 700000),
     {"pulse 0+100000 counted", "burst 0-100000 pulses=1 counted=1 closes 600000",
      "pulse 600000+100000 counted", "burst 600000-700000 pulses=1 counted=1 closes 1200000"}},
    {"a gap just short of it keeps the burst",
     pulse(0, 100000) + pulse(599999, 700000),
     {"pulse 0+100000 counted", "pulse 599999+100001 counted",
      "burst 0-700000 pulses=2 counted=2 closes 1200000"}},
    {"the gap runs from the end of a pulse, not from its start",
     pulse(0, 1000000) + pulse(1400000, 1500000),
     {"pulse 0+1000000 counted", "pulse 1400000+100000 counted",
      "burst 0-1500000 pulses=2 counted=2 closes 2000000"}},
    {"short pulses hold a burst open but do not count",
     pulse(0, 100000) + pulse(200000, 210000) + pulse(400000, 500000) + pulse(600000, 610000) +
         pulse(800000, 900000),
     {"pulse 0+100000 counted", "pulse 200000+10000", "pulse 400000+100000 counted",
      "pulse 600000+10000", "pulse 800000+100000 counted forces",
      "burst 0-900000 pulses=5 counted=3 forced closes 1400000"}},
    {"a burst forces once however many pulses follow",
     pulses(0, 5, 50000, 200000),
     {"pulse 0+50000 counted", "pulse 200000+50000 counted", "pulse 400000+50000 counted forces",
      "pulse 600000+50000 counted", "pulse 800000+50000 counted",
      "burst 0-850000 pulses=5 counted=5 forced closes 1350000"}},
    {"each burst forces on its own",
     pulses(0, 3, 50000, 200000) + pulses(2000000, 3, 50000, 200000),
     {"pulse 0+50000 counted", "pulse 200000+50000 counted", "pulse 400000+50000 counted forces",
      "burst 0-450000 pulses=3 counted=3 forced closes 950000", "pulse 2000000+50000 counted",
      "pulse 2200000+50000 counted", "pulse 2400000+50000 counted forces",
      "burst 2000000-2450000 pulses=3 counted=3 forced closes 2950000"}},
    {"counting pulses split by a closed burst do not add up",
     pulses(0, 2, 50000, 200000) + pulse(800000, 850000),
     {"pulse 0+50000 counted", "pulse 200000+50000 counted",
      "burst 0-250000 pulses=2 counted=2 closes 750000", "pulse 800000+50000 counted",
      "burst 800000-850000 pulses=1 counted=1 closes 1350000"}},
    {"repeated edges are ignored",
     {{0, true}, {10000, true}, {30000, false}, {40000, false}},
     {"ignored on 10000", "pulse 0+30000 counted", "ignored off 40000",
      "burst 0-30000 pulses=1 counted=1 closes 530000"}},
    {"an end without a beginning makes no pulse", {{0, false}}, {"ignored off 0"}},
    {"a break still on holds the burst open",
     pulse(0, 100000) + std::vector<Edge>{{300000, true}, {5000000, false}},
     {"pulse 0+100000 counted", "pulse 300000+4700000 counted",
      "burst 0-5000000 pulses=2 counted=2 closes 5500000"}},
};

// googletest finds this through the type's namespace and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const BurstCase& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state: run() makes a new detector for each row, so rows cannot affect one another.
class BurstDetector : public testing::TestWithParam<BurstCase> {};

TEST_P(BurstDetector, FollowsTheRules) {
  EXPECT_EQ(run(GetParam().edges), GetParam().expected);
}

// googletest wants unique test names of letters, digits and underscores. Two row names that differ
// only in punctuation would become the same name here.
std::string CaseName(const testing::TestParamInfo<BurstCase>& info) {
  std::string n;
  // The cast matters because isalnum is undefined for a negative char.
  for (const char* c = info.param.name; *c; ++c)
    n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Rules, BurstDetector, testing::ValuesIn(kCases), CaseName);

// The rows above are written against these values.
static_assert(sensor::kMinBreakWidth == 20000 * kMicros);
// The rows at 599999 and 600000 lie on either side of 100000 plus this gap, so another value would
// move the boundary they test.
static_assert(sensor::kBurstGap == 500000 * kMicros);
static_assert(sensor::kBurstPulses == 3);

}  // namespace
