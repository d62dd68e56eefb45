// The client's side of Telnet with the Com Port Control Option: what it sends for a line
// format, a break and the modem lines, and what it makes of a server's stream: data with
// IAC doubled, negotiation (answered only where the state changes), notifications.
#include "line_codecs/rfc2217_client.h"

#include <gtest/gtest.h>

#include <vector>

#include "line_codecs/rfc2217.h"
#include "telnet_bytes.h"

namespace {

using line_codecs::Event;
using line_codecs::Rfc2217Client;

// A received character as the events carry it: a break is 0x00 with break and framing error.
struct Char {
  std::uint8_t byte;
  std::uint8_t flags;
};

bool as_char(const Event& e, Char* c) {
  if (e.kind == Event::kData)
    *c = {e.value, e.flags};
  else if (e.kind == Event::kBreak)
    *c = {0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError};
  else
    return false;
  return true;
}

// The notifications are asked for each time the server takes the option up, not before.
TEST(Rfc2217Client, OpeningAsksForBinaryAndTheOptionThenItsNotifications) {
  Rfc2217Client c;
  Bytes out;
  c.start(&out);
  EXPECT_EQ(out, (Bytes{IAC, WILL, 0, IAC, DO, 0, IAC, WILL, CPO}));
  EXPECT_EQ(c.comport(), Rfc2217Client::ComPort::kAsked);
  out.clear();
  for (std::uint8_t b : Bytes{IAC, DO, 0, IAC, DO, CPO, IAC, DO, CPO, IAC, DONT, CPO, IAC, DO, CPO})
    c.feed(b, &out);
  EXPECT_EQ(out, cat({sb(10, {0x1C}),  // break, framing and parity errors
                      sb(11, {0xF0}),  // DCD, RI, DSR, CTS
                      {IAC, WONT, CPO, IAC, WILL, CPO},
                      sb(10, {0x1C}),
                      sb(11, {0xF0})}));
}

TEST(Rfc2217Client, CommandsForFormatAndControl) {
  struct Row {
    pc::machine::LineFormat format;
    Bytes want;
  };
  const Row rows[] = {
      {{9600, 8, 'O', 1}, cat({sb(1, {0, 0, 0x25, 0x80}), sb(2, {8}), sb(3, {2}), sb(4, {1})})},
      {{115200, 7, 'E', 2}, cat({sb(1, {0, 1, 0xC2, 0}), sb(2, {7}), sb(3, {3}), sb(4, {2})})},
      // Two stop bits of five data bits are one and a half; no speed while the divisor is 0.
      {{0, 5, 'N', 2}, cat({sb(2, {5}), sb(3, {1}), sb(4, {3})})},
      // A value byte 0xFF is doubled like data.
      {{65535, 8, 'S', 1}, cat({sb(1, {0, 0, 0xFF, 0xFF}), sb(2, {8}), sb(3, {5}), sb(4, {1})})},
  };
  for (const Row& r : rows) {
    Bytes out;
    Rfc2217Client::set_format(r.format, &out);
    EXPECT_EQ(out, r.want) << r.format.baud;
  }
  Bytes out;
  Rfc2217Client::set_control(line_codecs::rfc2217::kBreakOn, &out);
  Rfc2217Client c;
  c.write(0xFF, &out);
  c.write(0x10, &out);
  EXPECT_EQ(out, cat({sb(5, {5}), {IAC, IAC, 0x10}}));
}

// The UART's lines reach the server as they change, each connection told afresh; a server
// that refused the option is told nothing.
TEST(Rfc2217Client, LineStateSentAsItChangesUntilTheOptionIsRefused) {
  Rfc2217Client c;
  Bytes out;
  c.start(&out);
  out.clear();
  c.line_state(true, true, false, &out);
  EXPECT_EQ(out, cat({sb(5, {8}), sb(5, {11}), sb(5, {6})})) << "DTR on, RTS on, break off";
  out.clear();
  c.line_state(true, true, false, &out);
  EXPECT_EQ(out, Bytes{}) << "nothing changed";
  c.line_state(false, true, true, &out);
  EXPECT_EQ(out, cat({sb(5, {9}), sb(5, {5})})) << "DTR off, break on";
  c.start(&out);
  out.clear();
  c.line_state(false, true, true, &out);
  EXPECT_EQ(out, cat({sb(5, {9}), sb(5, {11}), sb(5, {5})})) << "a new connection";
  for (std::uint8_t b : Bytes{IAC, DONT, CPO})
    c.feed(b, &out);
  out.clear();
  c.line_state(true, false, false, &out);
  c.line_format({9600, 8, 'N', 1}, &out);
  EXPECT_EQ(out, Bytes{}) << "refused";
}

struct FeedCase {
  const char* name;
  Bytes stream;
  std::vector<Char> chars;
  Bytes answers;
  Rfc2217Client::ComPort comport;
};

const FeedCase kFeeds[] = {
    // ser2net's opening: its requests are answered, the acknowledgements of ours are not.
    {"ServerOpening",
     {IAC, WILL, 3, IAC, WILL, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, CPO},
     {},
     cat({{IAC, DO, 3, IAC, DONT, 1}, sb(10, {0x1C}), sb(11, {0xF0})}),
     Rfc2217Client::ComPort::kAccepted},
    {"OptionRefused",
     {IAC, DONT, CPO, IAC, DO, 24},
     {},
     {IAC, WONT, 24},
     Rfc2217Client::ComPort::kRefused},
    {"DataWithIacDoubledAndCommandsBetween",
     cat({{0x10, IAC, IAC, 0x03}, sb(105, {5}), sb(101, {0, 0, 0x25, 0x80}), {IAC, NOP, 0x45}}),
     {{0x10, 0}, {0xFF, 0}, {0x03, 0}, {0x45, 0}},
     {},
     Rfc2217Client::ComPort::kAsked},
    {"BreakAndErrorsNotified",
     cat({sb(106, {0x10}), sb(106, {0x08}), {0x41, 0x42}, sb(106, {0x04}), {IAC, IAC}}),
     {{0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError},
      {0x41, pc::machine::kRxFramingError},
      {0x42, 0},
      {0xFF, pc::machine::kRxParityError}},
     {},
     Rfc2217Client::ComPort::kAsked},
    // A Telnet NVT sends a bare CR as CR NUL; in BINARY every byte is data.
    {"NulAfterCrIsDataInBinary",
     {IAC, WILL, 0, 0x0D, 0x00, 0x41},
     {{0x0D, 0}, {0x00, 0}, {0x41, 0}},
     {},
     Rfc2217Client::ComPort::kAsked},
    {"NulAfterCrDroppedOnceBinaryIsRefused",
     {IAC, WONT, 0, 0x0D, 0x00, 0x0D, 0x0A, 0x00, 0x0D, IAC, NOP, 0x00},
     {{0x0D, 0}, {0x0D, 0}, {0x0A, 0}, {0x00, 0}, {0x0D, 0}},
     {},
     Rfc2217Client::ComPort::kAsked},
    // A signature without text asks for ours; one with text is the server's own.
    {"SignatureAskedAndGiven",
     cat({sb(100, {}), sb(100, {'s', 'e', 'r'})}),
     {},
     sb(0, {'Q', 'U', 'A', 'R', 'N'}),
     Rfc2217Client::ComPort::kAsked},
};

class ClientFeed : public testing::TestWithParam<FeedCase> {};

TEST_P(ClientFeed, DecodesAndAnswers) {
  const FeedCase& f = GetParam();
  Rfc2217Client c;
  Bytes ignored;
  c.start(&ignored);
  Bytes answers;
  std::vector<Char> chars;
  Char ch;
  for (std::uint8_t b : f.stream) {
    if (as_char(c.feed(b, &answers), &ch))
      chars.push_back(ch);
  }
  ASSERT_EQ(chars.size(), f.chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) {
    EXPECT_EQ(chars[i].byte, f.chars[i].byte) << i;
    EXPECT_EQ(chars[i].flags, f.chars[i].flags) << i;
  }
  EXPECT_EQ(answers, f.answers);
  EXPECT_EQ(c.comport(), f.comport);
}

INSTANTIATE_TEST_SUITE_P(Rfc2217Client, ClientFeed, testing::ValuesIn(kFeeds),
                         [](const testing::TestParamInfo<FeedCase>& i) { return i.param.name; });

TEST(Rfc2217Client, CrGoesAsCrNulOnceTheServerRefusesBinary) {
  struct Row {
    Bytes answer;  // the server's to our WILL BINARY
    Bytes want;
  };
  const Row rows[] = {
      {{}, {0x0D, 0x0A, IAC, IAC}},
      {{IAC, DO, 0}, {0x0D, 0x0A, IAC, IAC}},
      {{IAC, DONT, 0}, {0x0D, 0x00, 0x0A, IAC, IAC}},
  };
  for (const Row& r : rows) {
    Rfc2217Client c;
    Bytes out;
    c.start(&out);
    for (std::uint8_t b : r.answer)
      c.feed(b, &out);
    out.clear();
    for (std::uint8_t b : Bytes{0x0D, 0x0A, 0xFF})
      c.write(b, &out);
    EXPECT_EQ(out, r.want) << r.answer.size();
  }
}

TEST(Rfc2217Client, FlowSuspendedAndResumedByTheServer) {
  Rfc2217Client c;
  Bytes out;
  c.start(&out);
  out.clear();
  for (std::uint8_t b : sb(108, {}))
    c.feed(b, &out);
  EXPECT_TRUE(c.suspended());
  for (std::uint8_t b : sb(109, {}))
    c.feed(b, &out);
  EXPECT_FALSE(c.suspended());
  EXPECT_EQ(out, Bytes{}) << "neither is answered";
}

TEST(Rfc2217Client, ModemStateNotified) {
  Rfc2217Client c;
  Bytes out;
  c.start(&out);
  std::vector<Event::Kind> kinds;
  for (std::uint8_t b : cat({sb(107, {0xB3}), sb(107, {0xB0})})) {
    Event e = c.feed(b, &out);
    if (e.kind != Event::kNone)
      kinds.push_back(e.kind);
  }
  EXPECT_EQ(kinds, std::vector<Event::Kind>{Event::kModem})
      << "the second notification changed nothing";
  EXPECT_TRUE(c.modem().cts && c.modem().dsr && c.modem().dcd && !c.modem().ri);
}

}  // namespace
