// The waveform of a traced line: each character drawn bit by bit at the programmed format,
// breaks and receive errors as the wires carried them, changes in time order, and the peer
// behind the trace seeing exactly what it would see without it.
#include "pc/machine/line_trace.h"

#include <gtest/gtest.h>

#include <cmath>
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
std::vector<Change> changes(const std::string& vcd) {
  std::vector<Change> out;
  std::istringstream in(vcd.substr(vcd.find("$end\n", vcd.find("$dumpvars")) + 5));
  std::string line;
  long long us = 0;
  while (std::getline(in, line)) {
    if (line[0] == '#')
      us = std::stoll(line.substr(1));
    if (line[0] == '#' && in.peek() == EOF)
      out.push_back({us, 'e', 0});  // the end of the trace
    else if (line[0] != '#')
      out.push_back({us, line[1] == '!' ? 't' : 'r', line[0] - '0'});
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
  want.push_back({(10000000 - kChar + 500) / 1000, 'r', 0});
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

}  // namespace
