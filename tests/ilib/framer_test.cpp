// The receive framer: byte streams in, packets handed to the application out.
#include <gtest/gtest.h>

#include "recording_hooks.h"

namespace {

// Bytes keeps the streams and payloads in one type, so a case can splice lists with Concat and
// compare the result directly with Packet::payload.
typedef std::vector<UBYTE> Bytes;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// n data bytes that hold no DLE, so they pass the framer unchanged.
Bytes Data(size_t n, UBYTE first = 0x20) {
  Bytes b;
  for (size_t i = 0; i < n; i++) {
    // The offset wraps every 0x50 bytes, so with the default first the values run 0x20 to 0x6F and
    // start again at 0x20 for byte 80. A caller passing another first must keep 0x10 out of first
    // to first + 0x4F, or the stream would hold a DLE the expected payload does not account for.
    b.push_back(static_cast<UBYTE>(first + i % 0x50));
  }
  return b;
}

// Holds 0x03 on purpose or not, it still arrives as data, because an ETX byte ends a packet only
// right after a DLE. There is no 0x10 in it, so it needs no doubling in a stream.
const Bytes kVersionData = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};

// One stream fed from an empty receiver, with the packets that must come out of it in order.
struct FramerCase {
  const char* name;
  Bytes stream;
  std::vector<Packet> expected;  // count is the payload's size
  UBYTE last_id;                 // glLastGPSPktId afterwards
};

// Builds the expected packets from id and payload pairs. The count is taken from the payload's
// size, so a row cannot state a count that disagrees with its bytes.
std::vector<Packet> Packets(std::initializer_list<std::pair<UBYTE, Bytes>> list) {
  std::vector<Packet> out;
  for (const auto& p : list) {
    out.push_back(Packet{p.first, static_cast<INT16>(p.second.size()), p.second});
  }
  return out;
}

// In these streams 0x10 is the DLE and 0x03 the ETX. What follows a DLE decides its meaning:
// another DLE is one data byte, an ETX ends the packet, and any other byte is the id of a new
// packet, dropping one still open. So 10 8F 12 10 10 10 03 gives packet 0x8F with payload 12 10.
std::vector<FramerCase> Cases() {
  const Bytes dle_etx = {0x10, 0x03};
  // The length cases sit on the limit of 350 payload bytes, counted after undoubling: 349 bytes
  // and a doubled DLE are 351 in the stream but 350 in the packet, and pass. With the buffer full,
  // 10 10 45 must still be read as a pair and then a data byte; taking the second 10 as a fresh
  // DLE would open a packet 0x45 that the row does not expect. A dropped packet leaves the last id
  // alone, as the 351-byte row shows by still expecting 0x45.
  return {
      {"acceptance report", {0x10, 0x8F, 0x12, 0x10, 0x03}, Packets({{0x8F, {0x12}}}), 0x8F},
      {"command with no payload", {0x10, 0x1F, 0x10, 0x03}, Packets({{0x1F, {}}}), 0x1F},
      {"doubled DLEs are single data bytes",
       {0x10, 0x45, 0x01, 0x10, 0x10, 0x02, 0x10, 0x10, 0x10, 0x10, 0x03, 0x04, 0x05, 0x06, 0x07,
        0x10, 0x03},
       Packets({{0x45, {0x01, 0x10, 0x02, 0x10, 0x10, 0x03, 0x04, 0x05, 0x06, 0x07}}}),
       0x45},
      {"doubled DLE as last payload byte",
       {0x10, 0x8F, 0x12, 0x10, 0x10, 0x10, 0x03},
       Packets({{0x8F, {0x12, 0x10}}}),
       0x8F},
      {"ETX not after a DLE is data",
       {0x10, 0x8F, 0x03, 0x03, 0x10, 0x03},
       Packets({{0x8F, {0x03, 0x03}}}),
       0x8F},
      {"stray bytes before a packet are dropped",
       Concat({{0xAA, 0x03, 0xBB, 0x10, 0x45}, kVersionData, dle_etx}),
       Packets({{0x45, kVersionData}}), 0x45},
      {"DLE ETX with no packet started", {0x10, 0x03}, Packets({{0x00, {}}}), 0x00},
      {"stray bytes closed by DLE ETX go over as packet 0",
       {0xAA, 0xBB, 0x10, 0x03},
       Packets({{0x00, {0xAA, 0xBB}}}),
       0x00},
      {"bytes after a packet and DLE ETX form packet 0",
       {0x10, 0x8F, 0x12, 0x10, 0x03, 0x55, 0x66, 0x10, 0x03},
       Packets({{0x8F, {0x12}}, {0x00, {0x55, 0x66}}}),
       0x00},
      {"packet interrupted by a new one is dropped",
       Concat({{0x10, 0x8F, 0x11, 0x00, 0x80, 0x10, 0x45}, kVersionData, dle_etx}),
       Packets({{0x45, kVersionData}}), 0x45},
      {"interrupted right after its DLE",
       Concat({{0x10, 0x8F, 0x12, 0x10, 0x45}, kVersionData, dle_etx}),
       Packets({{0x45, kVersionData}}), 0x45},
      {"packets back to back with a stray byte between",
       {0x10, 0x8F, 0x12, 0x10, 0x03, 0x55, 0x10, 0x8F, 0x13, 0x10, 0x03},
       Packets({{0x8F, {0x12}}, {0x8F, {0x13}}}),
       0x8F},
      {"350 payload bytes are kept whole", Concat({{0x10, 0x8F}, Data(350), dle_etx}),
       Packets({{0x8F, Data(350)}}), 0x8F},
      {"packet longer than 350 bytes is dropped whole and the next starts clean",
       Concat({{0x10, 0x8F}, Data(400), dle_etx, {0x10, 0x45}, kVersionData, dle_etx}),
       Packets({{0x45, kVersionData}}), 0x45},
      {"351 bytes are one too many",
       Concat({{0x10, 0x45}, kVersionData, dle_etx, {0x10, 0x8F}, Data(351), dle_etx}),
       Packets({{0x45, kVersionData}}), 0x45},
      {"doubled DLE as byte 350 is kept", Concat({{0x10, 0x8F}, Data(349), {0x10, 0x10}, dle_etx}),
       Packets({{0x8F, Concat({Data(349), {0x10}})}}), 0x8F},
      {"full buffer consumes DLE DLE as one byte too many",
       Concat({{0x10, 0x8F}, Data(350), {0x10, 0x10, 0x45}, dle_etx, {0x10, 0x8F, 0x13}, dle_etx}),
       Packets({{0x8F, {0x13}}}), 0x8F},
      {"full buffer still sees a new packet start",
       Concat({{0x10, 0x8F}, Data(360), {0x10, 0x45}, kVersionData, dle_etx}),
       Packets({{0x45, kVersionData}}), 0x45},
  };
}

// The parameterized tests register as Streams/Framer, so the plain TEST(Framer, ...) cases below
// form a suite of their own.
class Framer : public ::testing::TestWithParam<FramerCase> {};

TEST_P(Framer, HandsOverThePackets) {
  const FramerCase& c = GetParam();
  ResetLibrary();
  Feed(c.stream);
  // Must stop the test on a mismatch, since the loop indexes hooks.packets by the expected size.
  ASSERT_EQ(hooks.packets.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); i++) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(hooks.packets[i].id, c.expected[i].id);
    EXPECT_EQ(hooks.packets[i].count, c.expected[i].count);
    EXPECT_EQ(hooks.packets[i].payload, c.expected[i].payload);
  }
  // The last id survives glLibraryInit, so this check relies on each row handing over at least one
  // packet. A row that expects none would see the id left by whichever test ran before it.
  EXPECT_EQ(glLastGPSPktId(), c.last_id);
}

// GoogleTest accepts only letters, digits and underscores in a parameter name, and the names must
// be unique. Two cases whose names differ only in punctuation would therefore clash.
std::string CaseName(const ::testing::TestParamInfo<FramerCase>& info) {
  std::string s;
  for (const char* p = info.param.name; *p; p++) {
    // The cast keeps a negative char away from isalnum, for which it is undefined.
    s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return s;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FramerCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const FramerCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Streams, Framer, ::testing::ValuesIn(Cases()), CaseName);

// Bytes with what the platform tells the framer between them: a byte lost on the line, or a
// packet the application drops.
constexpr int kLost = -1;
constexpr int kDrop = -2;

// Unlike FramerCase it carries no last id, so these cases check only the packets.
struct EventCase {
  const char* name;
  // Holds int rather than UBYTE so that kLost and kDrop, being negative, cannot be confused with a
  // byte of 0 to 255.
  std::vector<int> stream;
  std::vector<Packet> expected;
};

// Joins the bytes before the event, the event itself and the bytes after it, so each stream holds
// exactly one event.
std::vector<int> Events(std::initializer_list<Bytes> parts, int event,
                        std::initializer_list<Bytes> after) {
  std::vector<int> all;
  for (const Bytes& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  all.push_back(event);
  for (const Bytes& p : after)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The two events treat a pending DLE differently. After 10 8F 12 10, a loss forgets the DLE, so
// the following 10 45 opens packet 0x45. A drop keeps it, so the following 10 pairs with it as
// data, 45 is data too, and the DLE ETX at the end closes the dropped packet with nothing handed
// over.
std::vector<EventCase> EventCases() {
  const Bytes dle_etx = {0x10, 0x03};
  const Bytes version = Concat({{0x10, 0x45}, kVersionData, dle_etx});
  return {
      {"lost sub-id: the reject is not handed over as anything",
       Events({{0x10, 0x8F}}, kLost, {dle_etx}), Packets({})},
      {"lost payload byte: the next packet is handed over",
       Events({{0x10, 0x8F, 0x13}}, kLost, {dle_etx, {0x10, 0x8F, 0x12}, dle_etx}),
       Packets({{0x8F, {0x12}}})},
      {"lost byte after a DLE: the next DLE starts a pair",
       Events({{0x10, 0x8F, 0x12, 0x10}}, kLost, {version}), Packets({{0x45, kVersionData}})},
      {"lost byte between packets", Events({{0x10, 0x8F, 0x13}, dle_etx}, kLost, {version}),
       Packets({{0x8F, {0x13}}, {0x45, kVersionData}})},
      {"dropped packet ends unseen at its DLE ETX",
       Events({{0x10, 0x8F}}, kDrop, {{0x12}, dle_etx, version}), Packets({{0x45, kVersionData}})},
      {"drop keeps a DLE paired with the byte after it",
       Events({{0x10, 0x8F, 0x12, 0x10}}, kDrop, {{0x10, 0x45}, kVersionData, dle_etx}),
       Packets({})},
      {"drop between a DLE and the id it opens",
       Events({{0x10, 0x8F, 0x13, 0x10, 0x03, 0x10}}, kDrop, {{0x8F, 0x12}, dle_etx, version}),
       Packets({{0x8F, {0x13}}, {0x45, kVersionData}})},
      {"drop right before a DLE ETX", Events({{0x10, 0x8F, 0x12, 0x10}}, kDrop, {{0x03}, version}),
       Packets({{0x45, kVersionData}})},
  };
}

class FramerEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(FramerEvents, HandOverOnlyWhatArrivedWhole) {
  const EventCase& c = GetParam();
  ResetLibrary();
  for (size_t i = 0; i < c.stream.size(); i++) {
    int e = c.stream[i];
    // The events are picked out before the cast, which would otherwise turn -1 into the byte 0xFF.
    INT16 r = e == kLost   ? glRecvCharLost()
              : e == kDrop ? glRecvDropPkt()
                           : glRecvCharFromGPS(static_cast<UBYTE>(e));
    ASSERT_EQ(r, 0) << "item " << i;
  }
  ASSERT_EQ(hooks.packets.size(), c.expected.size());
  for (size_t i = 0; i < c.expected.size(); i++) {
    SCOPED_TRACE("packet " + std::to_string(i));
    EXPECT_EQ(hooks.packets[i].id, c.expected[i].id);
    EXPECT_EQ(hooks.packets[i].payload, c.expected[i].payload);
  }
}

// Names follow the same rule as CaseName, which cannot be used here because it takes a FramerCase.
INSTANTIATE_TEST_SUITE_P(LineEvents, FramerEvents, ::testing::ValuesIn(EventCases()),
                         [](const ::testing::TestParamInfo<EventCase>& info) {
                           std::string s;
                           for (const char* p = info.param.name; *p; p++)
                             s += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return s;
                         });

// Both calls keep the framer's nesting guard and do nothing while the library is asleep.
TEST(Framer, LostAndDropAreRefusedWhileACallRunsAndIgnoredAsleep) {
  ResetLibrary();
  std::vector<INT16> nested;
  // The hook runs inside the glRecvCharFromGPS call that handles the ETX, so both calls here are
  // nested in it.
  hooks.on_packet = [&](const Packet&) {
    nested.push_back(glRecvCharLost());
    nested.push_back(glRecvDropPkt());
  };
  Feed({0x10, 0x8F, 0x12, 0x10, 0x03});
  // The lambda refers to the local nested while hooks is global, so it must be removed before the
  // test ends. It would also add two more results on the next packet.
  hooks.on_packet = nullptr;
  EXPECT_EQ(nested, std::vector<INT16>(2, -1));
  // A second packet arriving shows that the refused calls neither dropped anything nor left the
  // guard held.
  Feed({0x10, 0x8F, 0x13, 0x10, 0x03});
  EXPECT_EQ(hooks.packets.size(), 2u);

  glSensorSleep();
  // Asleep the answer is 0, not the -1 of a nested call.
  EXPECT_EQ(glRecvCharLost(), 0);
  EXPECT_EQ(glRecvDropPkt(), 0);
  glSensorWake(nullptr);
  Feed({0x10, 0x8F, 0x12, 0x10, 0x03});
  EXPECT_EQ(hooks.packets.size(), 3u);
}

// A call made while another runs (here from inside the packet hook, where the outer call still
// has its DLE pending) must be refused and leave the receiver exactly as it was.
TEST(Framer, NestedCallIsRefusedAndChangesNothing) {
  ResetLibrary();
  std::vector<INT16> nested;
  hooks.on_packet = [&](const Packet&) {
    // If these were taken with the outer DLE pending, 45 would open a packet, 10 10 would be one
    // data byte, and 03 and 77 data after it. The later 66 10 03 would then end packet 0x45 with
    // payload 10 03 77 66 instead of packet 0 with 66 alone.
    for (UBYTE b : {0x45, 0x10, 0x10, 0x03, 0x77}) {
      nested.push_back(glRecvCharFromGPS(b));
    }
  };
  Feed({0x10, 0x8F, 0x12, 0x10, 0x03});
  hooks.on_packet = nullptr;

  EXPECT_EQ(nested, std::vector<INT16>(5, -1));
  ASSERT_EQ(hooks.packets.size(), 1u);
  EXPECT_EQ(glLastGPSPktId(), 0x8F) << "a nested DLE-then-id must not have become the packet id";

  // The guard is released and the receiver is empty: bytes after the hand-over are stray
  // bytes of packet 0, with nothing left from the nested calls.
  Feed({0x66, 0x10, 0x03});
  ASSERT_EQ(hooks.packets.size(), 2u);
  EXPECT_EQ(hooks.packets[1].id, 0);
  EXPECT_EQ(hooks.packets[1].payload, Bytes({0x66}));
}

}  // namespace
