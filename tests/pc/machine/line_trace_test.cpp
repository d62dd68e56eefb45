// The waveform of a traced line: each character drawn bit by bit at the programmed format,
// breaks and receive errors as the wires carried them, changes in time order, and the peer
// behind the trace seeing exactly what it would see without it.
#include "pc/machine/line_trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pc/machine/machine.h"
#include "pc/machine/scripted_peer.h"

namespace {

using pc::machine::Nanos;

constexpr std::uint16_t kBase = 0x3F8, kLcr = kBase + 3;
constexpr double kBitNanos = 1e9 / 9600;
constexpr Nanos kChar = (11 * 1000000000LL + 4800) / 9600;

struct ManualClock final : pc::machine::Clock {
  Nanos t = 0;
  Nanos now() const override { return t; }
};

struct Change {
  long long us;
  char wire;  // 't' or 'r', 'e' for the time the trace ends at
  int level;
  bool operator==(const Change& o) const {
    return us == o.us && wire == o.wire && level == o.level;
  }
};

std::ostream& operator<<(std::ostream& os, const Change& c) {
  return os << "#" << c.us << " " << c.wire << "=" << c.level;
}

// The changes after the header's initial values, as (time, wire, level), in the order written.
// Read strictly: every time stamp later than the one before, each wire's initial value at #0,
// and each change a new level, at most one per wire and time stamp.
std::vector<Change> changes(const std::string& vcd) {
  std::vector<Change> out;
  std::size_t at = vcd.find("#0\n$dumpvars\n1!\n1\"\n$end\n");
  EXPECT_NE(at, std::string::npos) << "both wires idle high at #0";
  if (at == std::string::npos)
    return out;
  std::istringstream in(vcd.substr(vcd.find("$end\n", at) + 5));
  std::string line;
  long long us = 0;
  std::map<char, int> level = {{'!', 1}, {'"', 1}};
  std::map<char, long long> changed = {{'!', 0}, {'"', 0}};
  while (std::getline(in, line)) {
    if (line[0] == '#') {
      long long next = std::stoll(line.substr(1));
      EXPECT_GT(next, us) << "time stamps strictly increasing";
      us = next;
      if (in.peek() == EOF)
        out.push_back({us, 'e', 0});  // the end of the trace
      continue;
    }
    char id = line.size() == 2 ? line[1] : 0;
    int value = line[0] - '0';
    if (!level.count(id) || (value != 0 && value != 1)) {
      ADD_FAILURE() << "not a change of tx or rx: " << line;
      continue;
    }
    EXPECT_NE(value, level[id]) << "a change to the level the wire has, at #" << us;
    EXPECT_NE(changed[id], us) << "a second change of the wire at #" << us;
    level[id] = value;
    changed[id] = us;
    out.push_back({us, id == '!' ? 't' : 'r', value});
  }
  return out;
}

// The edges of a character from its bits, start bit first, from the rule: a change only
// where the level differs from the bit before.
void character(std::vector<Change>* out, char wire, Nanos start, std::vector<int> bits) {
  int level = 1;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] != level)
      out->push_back({(start + std::llround(i * kBitNanos) + 500) / 1000, wire, bits[i]});
    level = bits[i];
  }
  if (level != 1)
    out->push_back({(start + kChar + 500) / 1000, wire, 1});
}

class LineTraceTest : public ::testing::Test {
 protected:
  LineTraceTest() : trace(&peer, "COM1"), machine(clock, setup()) {}

  pc::machine::MachineSetup setup() {
    pc::machine::MachineSetup s;
    s.com[0] = &trace;
    return s;
  }
  // Runs the machine's events up to `t`, each at its own time.
  void at(Nanos t) {
    for (Nanos next = machine.next_event(); next <= t; next = machine.next_event()) {
      clock.t = next;
      machine.run_due(next);
    }
    clock.t = t;
    machine.run_due(t);
  }
  void out(std::uint16_t port, std::uint8_t v) {
    machine.outp(port, v);
    machine.deliver();
  }

  ManualClock clock;
  pc::machine::ScriptedPeer peer;
  pc::machine::LineTrace trace;
  pc::machine::Machine machine;
};

TEST_F(LineTraceTest, DrawsCharactersBreaksAndReceiveErrorsBitByBit) {
  out(kLcr, 0x80);
  out(kBase, 12);
  out(kLcr, 0x0B);  // 9600 8O1
  std::string vcd;
  trace.take(&vcd, false);
  EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
  EXPECT_NE(vcd.find("$scope module COM1 $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 ! tx $end"), std::string::npos);
  EXPECT_NE(vcd.find("$var wire 1 \" rx $end"), std::string::npos);

  // rx: 0x01 with a parity error arriving in the middle of the tx character below, 0x80
  // with a framing error right after it, then a received break.
  constexpr Nanos kTx = 1000000;
  const Nanos rx1 = kTx + kChar / 2;
  peer.send(rx1 + kChar, 0x01, pc::machine::kRxParityError);
  peer.send(rx1 + 2 * kChar, 0x80, pc::machine::kRxFramingError);
  peer.send(10000000, 0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError);
  // tx: 0x55 (four ones: parity bit 1), then a break from 3 ms to 8 ms.
  at(kTx);
  out(kBase, 0x55);
  at(rx1 + kChar);
  EXPECT_EQ(machine.com(0).read(pc::machine::Uart::kLsr) & 0x1F, 0x05)
      << "the parity error reached the UART through the trace";
  EXPECT_EQ(machine.com(0).read(pc::machine::Uart::kData), 0x01);
  at(3000000);
  out(kLcr, 0x4B);
  at(8000000);
  out(kLcr, 0x0B);
  at(20000000);
  trace.take(&vcd, true);

  std::vector<Change> want;
  character(&want, 't', kTx, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1});
  character(&want, 'r', rx1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1});  // parity 0 sent as 1
  character(&want, 'r', rx1 + kChar, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0});
  want.push_back({3000, 't', 0});
  want.push_back({8000, 't', 1});
  want.push_back({(10000000 - kChar - std::llround(kBitNanos) + 500) / 1000, 'r', 0});
  want.push_back({10000, 'r', 1});
  want.push_back({20000, 'e', 0});
  std::stable_sort(want.begin(), want.end(),
                   [](const Change& a, const Change& b) { return a.us < b.us; });
  EXPECT_EQ(changes(vcd), want);

  // The peer behind the trace saw what it would have seen plugged in directly.
  ASSERT_EQ(peer.bytes().size(), 1u);
  EXPECT_EQ(peer.bytes()[0].value, 0x55);
  EXPECT_EQ(peer.bytes()[0].t, kTx + kChar);
  ASSERT_EQ(peer.breaks().size(), 2u);
  EXPECT_EQ(peer.breaks()[0].t, 3000000);
  EXPECT_EQ(peer.breaks()[1].t, 8000000);
}

TEST_F(LineTraceTest, WritesChangesInTimeOrderWhateverOrderTheyAreReportedIn) {
  out(kLcr, 0x80);
  out(kBase, 12);
  out(kLcr, 0x0B);
  at(1000);
  out(kBase, 0xFF);
  at(1000 + kChar);  // the tx character is reported now, its edges lie in the past
  std::string vcd;
  trace.take(&vcd, false);
  // Received later, it starts in the middle of the tx character.
  peer.send(1000 + kChar + kChar / 2, 0xFF);
  at(1000 + 3 * kChar);
  trace.take(&vcd, false);
  std::vector<Change> got = changes(vcd);
  ASSERT_FALSE(got.empty());
  for (std::size_t i = 1; i < got.size(); ++i)
    EXPECT_LE(got[i - 1].us, got[i].us) << "at change " << i;
  std::size_t written = got.size();
  trace.take(&vcd, true);
  EXPECT_GT(changes(vcd).size(), written) << "the last take writes the rest";
}

// The parity bit each parity mode sends, for a byte with an odd and one with an even number
// of ones.
TEST_F(LineTraceTest, DrawsTheParityBitOfEachMode) {
  const struct {
    char mode;
    std::uint8_t lcr;  // 8 data bits, 1 stop bit
    int odd_ones, even_ones;
  } modes[] = {{'O', 0x0B, 0, 1}, {'E', 0x1B, 1, 0}, {'M', 0x2B, 1, 1}, {'S', 0x3B, 0, 0}};
  out(kLcr, 0x80);
  out(kBase, 12);
  std::vector<Change> want;
  Nanos t = 1000000;
  for (const auto& m : modes) {
    at(t);
    out(kLcr, m.lcr);
    out(kBase, 0x01);
    character(&want, 't', t, {0, 1, 0, 0, 0, 0, 0, 0, 0, m.odd_ones, 1});
    t += 2 * kChar;
    at(t);
    out(kBase, 0x03);
    character(&want, 't', t, {0, 1, 1, 0, 0, 0, 0, 0, 0, m.even_ones, 1});
    t += 2 * kChar;
  }
  at(t);
  std::string vcd;
  trace.take(&vcd, true);
  want.push_back({(t + 500) / 1000, 'e', 0});
  EXPECT_EQ(changes(vcd), want);
}

// On real time a peer's characters may reach the UART less than a character time apart; the
// wire cannot carry them so, and the trace draws each right after the one before.
TEST_F(LineTraceTest, CharactersHandedOverTooCloseAreDrawnBackToBack) {
  out(kLcr, 0x80);
  out(kBase, 12);
  out(kLcr, 0x0B);
  constexpr Nanos kEnd = 5000000;
  peer.send(kEnd, 0x00);
  peer.send(kEnd + kChar / 4, 0x00);
  at(kEnd + 5 * kChar);
  std::string vcd;
  trace.take(&vcd, true);
  std::vector<Change> want;
  character(&want, 'r', kEnd - kChar, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
  character(&want, 'r', kEnd, {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1});
  want.push_back({(kEnd + 5 * kChar + 500) / 1000, 'e', 0});
  EXPECT_EQ(changes(vcd), want);
}

// On real time the trace is taken after the machine's run, by when the host's clock may have
// gone on past the end of a character the UART has not reported yet: the changes of the
// other wire written meanwhile must not squeeze that character once it is reported.
TEST_F(LineTraceTest, ACharacterReportedAfterATakeIsDrawnWhole) {
  out(kLcr, 0x80);
  out(kBase, 12);
  out(kLcr, 0x0B);
  constexpr Nanos kTx = 1000000;
  const Nanos rx_end = kTx + kChar * 3 / 4;
  peer.send(rx_end, 0x01);
  at(kTx);
  out(kBase, 0x55);
  at(rx_end);  // the rx character is in, the tx one not yet done
  clock.t = kTx + 3 * kChar;
  std::string vcd;
  trace.take(&vcd, false);
  at(kTx + 3 * kChar);
  trace.take(&vcd, true);
  std::vector<Change> want;
  character(&want, 't', kTx, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1});
  character(&want, 'r', rx_end - kChar, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  want.push_back({(kTx + 3 * kChar + 500) / 1000, 'e', 0});
  std::stable_sort(want.begin(), want.end(),
                   [](const Change& a, const Change& b) { return a.us < b.us; });
  EXPECT_EQ(changes(vcd), want);
}

// Characters handed over together at the end of a run: the trace goes on to the end of the
// last one, or a decoder never reads its stop bit.
TEST_F(LineTraceTest, EndsAfterTheLastCharacterDrawn) {
  out(kLcr, 0x80);
  out(kBase, 12);
  out(kLcr, 0x0B);
  constexpr Nanos kEnd = 5000000;
  for (int i = 0; i < 3; ++i)
    peer.send(kEnd, 0x00);
  at(kEnd);
  std::string vcd;
  trace.take(&vcd, true);
  std::vector<Change> got = changes(vcd);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), (Change{(kEnd + 2 * kChar + 500) / 1000, 'e', 0}));
}

// Pulses narrower than the timescale: each wire changes at most once per time stamp, and a
// pulse shorter than a microsecond is drawn one microsecond wide, so that the start bit
// right after a break or a low stop bit still shows as a falling edge. A received break
// lasts a bit longer than a character, or a decoder takes it for a 0x00 with a framing error.
constexpr Nanos kT = 2000000;
constexpr Nanos kBit = (1000000000LL + 4800) / 9600;

long long us(Nanos t) {
  return (t + 500) / 1000;
}

class NarrowPulseTest;

struct PulseCase {
  const char* name;
  void (*drive)(NarrowPulseTest& f);
  std::vector<Change> want;  // up to the end of the trace
};

std::ostream& operator<<(std::ostream& os, const PulseCase& c) {
  return os << c.name;
}

class NarrowPulseTest : public LineTraceTest, public ::testing::WithParamInterface<PulseCase> {
 public:
  using LineTraceTest::at;
  using LineTraceTest::out;
  using LineTraceTest::peer;
};

TEST_P(NarrowPulseTest, KeepsEachChangeOnATimeStampOfItsOwn) {
  out(kLcr, 0x80);
  out(kBase, 12);
  out(kLcr, 0x0B);  // 9600 8O1
  GetParam().drive(*this);
  at(kT + 3 * kChar);
  std::string vcd;
  trace.take(&vcd, true);
  std::vector<Change> want = GetParam().want;
  want.push_back({us(kT + 3 * kChar), 'e', 0});
  EXPECT_EQ(changes(vcd), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowPulseTest,
    ::testing::Values(PulseCase{"a received break, then 0x10 at once",
                                [](NarrowPulseTest& f) {
                                  f.peer.send(kT, 0x00,
                                              pc::machine::kRxBreak | pc::machine::kRxFramingError);
                                  f.peer.send(kT + kChar, 0x10);
                                },
                                {{us(kT - kChar - kBit), 'r', 0},
                                 {us(kT), 'r', 1},
                                 {us(kT) + 1, 'r', 0},
                                 {us(kT + 5 * kBit), 'r', 1},
                                 {us(kT + 6 * kBit), 'r', 0},
                                 {us(kT + 10 * kBit), 'r', 1}}},
                      PulseCase{"0x7F with a low stop bit, then 0x10 at once",
                                [](NarrowPulseTest& f) {
                                  f.peer.send(kT, 0x7F, pc::machine::kRxFramingError);
                                  f.peer.send(kT + kChar, 0x10);
                                },
                                {{us(kT - kChar), 'r', 0},
                                 {us(kT - kChar + kBit), 'r', 1},
                                 {us(kT - kChar + 8 * kBit), 'r', 0},
                                 {us(kT), 'r', 1},
                                 {us(kT) + 1, 'r', 0},
                                 {us(kT + 5 * kBit), 'r', 1},
                                 {us(kT + 6 * kBit), 'r', 0},
                                 {us(kT + 10 * kBit), 'r', 1}}},
                      PulseCase{"a transmitted break of 300 ns",
                                [](NarrowPulseTest& f) {
                                  f.at(kT);
                                  f.out(kLcr, 0x4B);
                                  f.at(kT + 300);
                                  f.out(kLcr, 0x0B);
                                },
                                {{us(kT), 't', 0}, {us(kT) + 1, 't', 1}}},
                      PulseCase{"0xFF received before a character time has passed",
                                [](NarrowPulseTest& f) { f.peer.send(kChar / 2, 0xFF); },
                                {{1, 'r', 0}, {us(kBit), 'r', 1}}}),
    [](const ::testing::TestParamInfo<PulseCase>& info) {
      std::string name;
      for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
