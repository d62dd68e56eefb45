// The RFC 2217 server: negotiation, port commands and their answers, IAC in both
// directions, notifications.
#include "line_codecs/rfc2217_server.h"

#include <gtest/gtest.h>

#include <string>

#include "line_codecs/nullmodem.h"
#include "telnet_bytes.h"

namespace {

using line_codecs::kNullmodemBreak;
using line_codecs::kNullmodemDtr;
using line_codecs::kNullmodemRts;
using line_codecs::Rfc2217Server;
using LineEvent = line_codecs::Event;
using Events = std::vector<std::pair<int, int>>;

struct Case {
  const char* name;
  Bytes in;
  Events events;
  Bytes out;  // what the server answers, after its opening requests
};

class ServerCase : public testing::TestWithParam<Case> {};

TEST_P(ServerCase, AnswersAndReports) {
  const Case& c = GetParam();
  Rfc2217Server server;
  Bytes opening;
  server.start(&opening);
  EXPECT_EQ(opening, (Bytes{IAC, WILL, 0, IAC, DO, 0}));
  Bytes out;
  Events events;
  for (std::uint8_t b : c.in) {
    LineEvent e = server.feed(b, &out);
    if (e.kind != LineEvent::kNone)
      events.emplace_back(e.kind, e.value);
  }
  EXPECT_EQ(events, c.events);
  EXPECT_EQ(out, c.out);
}

const Case kCases[] = {
    {"DataWithIacDoubled",
     {0x10, IAC, IAC, 0x03},
     {{LineEvent::kData, 0x10}, {LineEvent::kData, 0xFF}, {LineEvent::kData, 0x03}},
     {}},
    // Answers to its own requests change nothing and are not answered again.
    {"BinaryAcknowledged", {IAC, DO, 0, IAC, WILL, 0}, {}, {}},
    {"ComPortAcceptedOnceWithModemState",
     {IAC, WILL, CPO, IAC, WILL, CPO},
     {},
     cat({{IAC, DO, CPO}, sb(107, {0xB0})})},
    {"EchoAndTerminalTypeRefused",
     {IAC, DO, 1, IAC, WILL, 24, IAC, DONT, 1},
     {},
     {IAC, WONT, 1, IAC, DONT, 24}},
    {"LineSettingsOfTheLoader",
     cat({sb(1, {0, 0, 0x25, 0x80}), sb(2, {8}), sb(3, {2}), sb(4, {1})}),
     {{LineEvent::kFormat, 0}},
     cat({sb(101, {0, 0, 0x25, 0x80}), sb(102, {8}), sb(103, {2}), sb(104, {1})})},
    {"QueriesAnswerWithoutChange",
     cat({sb(1, {0, 0, 0, 0}), sb(3, {0}), sb(5, {4})}),
     {},
     cat({sb(101, {0, 0, 0x25, 0x80}), sb(103, {1}), sb(105, {6})})},
    // One and a half stop bits is two on the line, but answered as chosen (python3-serial
    // takes any other answer as a refusal); 0 and a size that is none ask for it.
    {"StopSizesAnsweredAsSet",
     cat({sb(4, {3}), sb(4, {0}), sb(4, {2}), sb(4, {9}), sb(2, {5}), sb(4, {1})}),
     {{LineEvent::kFormat, 0}, {LineEvent::kFormat, 0}, {LineEvent::kFormat, 0}},
     cat({sb(104, {3}), sb(104, {3}), sb(104, {2}), sb(104, {2}), sb(102, {5}), sb(104, {1})})},
    {"IacInsideACommandValue",
     sb(1, {0, 0, 0xFF, 0xFF}),
     {{LineEvent::kFormat, 0}},
     sb(101, {0, 0, 0xFF, 0xFF})},
    {"BreakDtrRts",
     cat({sb(5, {5}), sb(5, {6}), sb(5, {8}), sb(5, {11}), sb(5, {9})}),
     {{LineEvent::kState, kNullmodemBreak},
      {LineEvent::kState, 0},
      {LineEvent::kState, kNullmodemDtr},
      {LineEvent::kState, kNullmodemDtr | kNullmodemRts},
      {LineEvent::kState, kNullmodemRts}},
     cat({sb(105, {5}), sb(105, {6}), sb(105, {8}), sb(105, {11}), sb(105, {9})})},
    {"NoFlowControlOnThisPort",
     cat({sb(5, {3}), sb(5, {16}), sb(5, {18}), sb(5, {19})}),
     {},
     cat({sb(105, {1}), sb(105, {14}), sb(105, {14}), sb(105, {1})})},
    // A Telnet NVT sends a bare CR as CR NUL; in BINARY every byte is data.
    {"NulAfterCrIsDataInBinary",
     {IAC, WILL, 0, 0x0D, 0x00},
     {{LineEvent::kData, 0x0D}, {LineEvent::kData, 0x00}},
     {}},
    {"NulAfterCrDroppedOnceBinaryIsRefused",
     {IAC, WONT, 0, 0x0D, 0x00, 0x0D, 0x0A, 0x00},
     {{LineEvent::kData, 0x0D},
      {LineEvent::kData, 0x0D},
      {LineEvent::kData, 0x0A},
      {LineEvent::kData, 0x00}},
     {}},
    // A signature without text asks for ours; one with text is the client's own.
    {"SignatureAskedAndGiven",
     cat({sb(0, {}), sb(0, {'p', 'y'})}),
     {},
     sb(100, {'q', 'u', 'a', 'r', 'n', '-', 's', 'e', 'n', 's', 'o', 'r'})},
    // 2 and 3 purge what goes to the line, so the characters not yet given to the sensor.
    {"PurgeAnswered",
     cat({sb(12, {1}), sb(12, {2}), sb(12, {3})}),
     {{LineEvent::kPurge, 0}, {LineEvent::kPurge, 0}},
     cat({sb(112, {1}), sb(112, {2}), sb(112, {3})})},
    // python3-serial's poll_modem asks for the modem state like this.
    {"LineAndModemStatePolled",
     cat({sb(6, {}), sb(7, {})}),
     {},
     cat({sb(106, {0}), sb(107, {0xB0})})},
    {"OverlongCommandIgnored",
     cat({{IAC, SB, CPO, 1}, Bytes(40, 0x25), {IAC, SE, 0x41}}),
     {{LineEvent::kData, 0x41}},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Rfc2217Server, ServerCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(Rfc2217Server, FormatIsWhatTheClientSet) {
  Rfc2217Server server;
  Bytes out;
  EXPECT_EQ(server.format(), (pc::machine::LineFormat{9600, 8, 'N', 1}));
  for (std::uint8_t b : cat({sb(1, {0, 0, 0x4B, 0}), sb(2, {7}), sb(3, {3}), sb(4, {2})}))
    server.feed(b, &out);
  EXPECT_EQ(server.format(), (pc::machine::LineFormat{19200, 7, 'E', 2}));
}

TEST(Rfc2217Server, LineConditionsNotifiedAsTheMaskAsks) {
  Rfc2217Server server;
  Bytes out;
  server.send(0xFF, 0, &out);
  server.send(0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError, &out);
  EXPECT_EQ(out, (Bytes{IAC, IAC})) << "RFC 2217's default line-state mask is empty";
  for (std::uint8_t b : sb(10, {0x10}))
    server.feed(b, &out);
  out.clear();
  server.send(0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError, &out);
  server.send(0x41, pc::machine::kRxFramingError, &out);
  EXPECT_EQ(out, cat({sb(106, {0x10}), {0x41}}));
}

TEST(Rfc2217Server, CrGoesAsCrNulOnceTheClientRefusesBinary) {
  struct Row {
    Bytes answer;  // the client's to our WILL BINARY
    Bytes want;
  };
  const Row rows[] = {
      {{}, {0x0D, 0x0A}},
      {{IAC, DO, 0}, {0x0D, 0x0A}},
      {{IAC, DONT, 0}, {0x0D, 0x00, 0x0A}},
  };
  for (const Row& r : rows) {
    Rfc2217Server server;
    Bytes out;
    server.start(&out);
    for (std::uint8_t b : r.answer)
      server.feed(b, &out);
    out.clear();
    server.send(0x0D, 0, &out);
    server.send(0x0A, 0, &out);
    EXPECT_EQ(out, r.want) << r.answer.size();
  }
}

// FLOWCONTROL-SUSPEND holds what goes to the client, data and answers alike, in order, until
// FLOWCONTROL-RESUME; neither is answered.
TEST(Rfc2217Server, SuspendedFlowIsHeldUntilResumed) {
  Rfc2217Server server;
  Bytes out;
  for (std::uint8_t b : cat({sb(10, {0x10}), sb(8, {})}))
    server.feed(b, &out);
  out.clear();
  server.send(0x41, 0, &out);
  for (std::uint8_t b : sb(2, {7}))
    server.feed(b, &out);
  server.send(0x00, pc::machine::kRxBreak, &out);
  server.send(0xFF, 0, &out);
  EXPECT_EQ(out, Bytes{}) << "nothing goes out while suspended";
  for (std::uint8_t b : sb(9, {}))
    server.feed(b, &out);
  EXPECT_EQ(out, cat({{0x41}, sb(102, {7}), sb(106, {0x10}), {IAC, IAC}}));
  out.clear();
  server.send(0x42, 0, &out);
  EXPECT_EQ(out, Bytes{0x42});
}

// PURGE-DATA 1 (what goes to the client) drops what a suspended flow holds.
TEST(Rfc2217Server, PurgeDropsWhatIsHeld) {
  Rfc2217Server server;
  Bytes out;
  for (std::uint8_t b : sb(8, {}))
    server.feed(b, &out);
  server.send(0x41, 0, &out);
  for (std::uint8_t b : cat({sb(12, {1}), sb(9, {})}))
    server.feed(b, &out);
  EXPECT_EQ(out, sb(112, {1}));
}

}  // namespace
