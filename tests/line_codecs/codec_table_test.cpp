// One table of byte streams run against both ends of the wire: the loader's RFC 2217 client
// and the sensor program's server stand on one Telnet parser and must take data, commands
// and negotiation alike; where their options differ, the table says how. And what a Telnet
// peer sends, read by the nullmodem decoder that both ends' TCP lines use.
#include <gtest/gtest.h>

#include <vector>

#include "line_codecs/nullmodem.h"
#include "line_codecs/rfc2217_client.h"
#include "line_codecs/rfc2217_server.h"
#include "telnet_bytes.h"

namespace {

using line_codecs::Event;

struct Stream {
  const char* name;
  Bytes in;
  Bytes data;            // the data bytes either end takes from it
  Bytes client_answers;  // what the client answers (after its opening)
  Bytes server_answers;  // what the server answers (after its opening)
};

void PrintTo(const Stream& s, std::ostream* os) {
  *os << s.name;
}

const Stream kStreams[] = {
    {"DataWithIacDoubled", {0x10, IAC, IAC, 0x03}, {0x10, 0xFF, 0x03}, {}, {}},
    {"CommandsBetweenDataMeanNothing", {0x41, IAC, NOP, IAC, 249, 0x42}, {0x41, 0x42}, {}, {}},
    // The answers to each side's own requests for BINARY change nothing and are not answered.
    {"OwnRequestsAcknowledged", {IAC, DO, 0, IAC, WILL, 0}, {}, {}, {}},
    {"EchoRefusedBothWays",
     {IAC, DO, 1, IAC, WILL, 1},
     {},
     {IAC, WONT, 1, IAC, DONT, 1},
     {IAC, WONT, 1, IAC, DONT, 1}},
    {"SuppressGoAheadTakenOnce",
     {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 3},
     {},
     {IAC, DO, 3, IAC, WILL, 3},
     {IAC, DO, 3, IAC, WILL, 3}},
    // The server tells the modem lines as soon as the client takes the option up.
    {"ComPortOffered",
     {IAC, WILL, CPO},
     {},
     {IAC, DO, CPO},
     cat({{IAC, DO, CPO}, sb(107, {0xB0})})},
    {"NulAfterCrIsDataInBinary", {IAC, WILL, 0, 0x0D, 0x00}, {0x0D, 0x00}, {}, {}},
    {"NulAfterCrDroppedOnceBinaryIsRefused",
     {IAC, WONT, 0, 0x0D, 0x00, 0x0D, 0x0A, 0x00},
     {0x0D, 0x0D, 0x0A, 0x00},
     {},
     {}},
    {"OverlongSubnegotiationIsCut",
     cat({{IAC, SB, CPO, 1}, Bytes(40, 0x25), {IAC, SE, 0x41}}),
     {0x41},
     {},
     {}},
    // Everything up to IAC SE belongs to the subnegotiation, data-looking bytes too.
    {"SubnegotiationOfAnotherOptionIgnored",
     {IAC, SB, 24, 0x41, IAC, IAC, 0x42, IAC, SE, 0x43},
     {0x43},
     {},
     {}},
};

class BothEnds : public testing::TestWithParam<Stream> {};

TEST_P(BothEnds, TakeTheStreamAlike) {
  const Stream& s = GetParam();
  line_codecs::Rfc2217Client client;
  line_codecs::Rfc2217Server server;
  Bytes opening;
  client.start(&opening);
  server.start(&opening);
  Bytes client_out, server_out, client_data, server_data;
  for (std::uint8_t b : s.in) {
    Event c = client.feed(b, &client_out);
    if (c.kind == Event::kData)
      client_data.push_back(c.value);
    Event v = server.feed(b, &server_out);
    if (v.kind == Event::kData)
      server_data.push_back(v.value);
  }
  EXPECT_EQ(client_data, s.data) << "client";
  EXPECT_EQ(server_data, s.data) << "server";
  EXPECT_EQ(client_out, s.client_answers);
  EXPECT_EQ(server_out, s.server_answers);
}

INSTANTIATE_TEST_SUITE_P(LineCodecs, BothEnds, testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<Stream>& i) { return i.param.name; });

// What each side opens a Telnet connection with, and the commands the client sends, read by
// a nullmodem line (a tcp: line pointed at a Telnet port, a Telnet client at quarn-sensor's
// nullmodem port): every IAC DO and IAC SB is FF b with the break bit set, yet none is a line
// state, so neither end sees a phantom break; each pair is foreign, so both can say why.
TEST(NullmodemLine, TelnetIsForeignAndMakesNoBreak) {
  Bytes client_opening, server_opening;
  line_codecs::Rfc2217Client client;
  client.start(&client_opening);
  line_codecs::Rfc2217Client::set_control(5, &client_opening);  // break on
  line_codecs::Rfc2217Server server;
  server.start(&server_opening);
  server_opening.insert(server_opening.end(), {IAC, DO, CPO, IAC, WILL, 3});
  for (const Bytes& in : {client_opening, server_opening}) {
    line_codecs::NullmodemDecoder d;
    int foreign = 0;
    for (std::uint8_t b : in) {
      Event e = d.feed(b);
      EXPECT_NE(e.kind, Event::kState);
      foreign += e.kind == Event::kForeign;
    }
    EXPECT_GT(foreign, 0);
  }
}

}  // namespace
