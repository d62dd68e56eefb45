// The sensor model on virtual time: the working sensor's protocol and timing, and each
// scenario against a scripted loader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "sensor/kova.h"
#include "sensor/sensor.h"
#include "tests/support/fake_line.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/record.h"

namespace {

using pc::machine::kTickNanos;
using pc::machine::Nanos;
using sensor::kBootDelay;
using sensor::kCharNanos;
using sensor::kMillis;
using sensor::kWriteDelay;
using test_support::FakeLine;
using test_support::Packet;
using test_support::parse_record;
using test_support::RecordEvent;
using Bytes = std::vector<std::uint8_t>;

// These three are whole frames as they go on the wire: 0x10 and the id open a frame, 0x10 0x03
// closes it. What lies between is the payload, in which a 0x10 would have to be doubled.
const Bytes kVersionRequest = {0x10, 0x1F, 0x10, 0x03};
const Bytes kResetCommand = {0x10, 0x1E, 0x4B, 0x10, 0x03};
const Bytes kReadRequest = {0x10, 0x8E, 0x11, 0x10, 0x03};
// Wire length of a version report: 2 opening bytes, 10 of payload, 1 more because the payload
// holds a single 0x10 that is doubled, and 2 closing bytes.
constexpr std::size_t kVersionWire = 15;

// A refused scenario is reported with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller gets a null pointer in that case.
std::unique_ptr<sensor::SensorModel> make(const std::string& scenario) {
  std::string error;
  auto s = sensor::make_sensor(scenario, &error);
  EXPECT_TRUE(s) << error;
  return s;
}

// The set packet's payload: sub-id, count 0x0080, image, checksum.
Bytes set_payload(const test_support::Image& im, std::uint16_t checksum) {
  // The vector starts zeroed, which leaves p[1], the high byte of the count, at 0. The count
  // 0x0080 is 128: the 126 image bytes plus the 2 checksum bytes, so the payload is 131 bytes
  // long. The fixed indexes 129 and 130 below hold only for an image of 126 bytes.
  Bytes p(3 + im.size() + 2);
  p[0] = 0x10;
  p[2] = 0x80;
  std::copy(im.begin(), im.end(), p.begin() + 3);
  // The checksum goes high byte first: 0x15E2 is stored as 0x15, 0xE2.
  p[129] = checksum >> 8;
  p[130] = checksum & 0xFF;
  return p;
}

Bytes set_frame(int variant) {
  return sensor::kova::frame(0x8E, set_payload(test_support::variant_image(variant),
                                               test_support::variant_checksum(variant)));
}

// An erasure has the layout of a set packet, sub-id 0x10 and count 0x0080, but all 128 bytes that
// follow are 0xFF, the two in the checksum's place included.
Bytes erase_frame() {
  Bytes p(131, 0xFF);
  p[0] = 0x10;
  p[1] = 0x00;
  p[2] = 0x80;
  return sensor::kova::frame(0x8E, p);
}

// Forces the sensor with the loader's break sequence and lets it boot and report.
void force(FakeLine& line) {
  // The time is absolute, so this must be the first thing done with the line. The bursts restart
  // the sensor three times, and tests that call this count those three restarts in the record. The
  // final wait covers the boot and the 15 characters of the report, with 5 to spare, so the line
  // is quiet on return.
  line.run_to(1000 * kMillis);
  line.loader_bursts();
  line.run_for(kBootDelay + 20 * kCharNanos);
}

TEST(SensorDefault, AtPowerOnSendsTextAndIgnoresFrames) {
  auto s = make("default");
  FakeLine line(s.get());
  line.run_to(2500 * kMillis);
  // The request comes while the sensor is still in text mode. It is parsed and recorded as a
  // frame, but with action "none", and the text received stays exactly four whole lines.
  line.send(kVersionRequest);
  line.run_to(4500 * kMillis);
  std::string text;
  for (const auto& r : line.rx)
    text += static_cast<char>(r.byte);
  EXPECT_EQ(text, std::string(sensor::kTextLine) + sensor::kTextLine + sensor::kTextLine +
                      sensor::kTextLine);
  // A received byte carries the time at which its last bit is in, hence one character time after
  // the first text line starts.
  EXPECT_EQ(line.rx.front().t, sensor::kTextInterval + kCharNanos);
  auto frames = parse_record(s->record_text(), "frame");
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].field["id"], "0x1f");
  EXPECT_EQ(frames[0].field["mode"], "text");
  EXPECT_EQ(frames[0].field["action"], "none");
}

TEST(SensorDefault, LoaderBreakSequenceForcesItAndEachBurstRestartsIt) {
  auto s = make("default");
  FakeLine line(s.get());
  line.run_to(1000 * kMillis);
  line.loader_bursts();
  // loader_bursts() returns one tick after the end of the last pulse, so that tick is taken off
  // again.
  Nanos last_pulse_end = line.now() - kTickNanos;
  line.run_for(3000 * kMillis);
  std::string rec = s->record_text();

  auto breaks = parse_record(rec, "break");
  // Three bursts of five pulses, each pulse one tick wide and long enough to be counted.
  ASSERT_EQ(breaks.size(), 15u);
  for (const RecordEvent& b : breaks) {
    EXPECT_EQ(std::stoll(b.field.at("width")), kTickNanos);
    EXPECT_EQ(b.field.at("counted"), "1");
  }
  auto bursts = parse_record(rec, "burst");
  ASSERT_EQ(bursts.size(), 3u);
  for (const RecordEvent& b : bursts) {
    EXPECT_EQ(b.field.at("pulses"), "5");
    EXPECT_EQ(b.field.at("forced"), "1");
    // Five pulses of one tick with four gaps of one tick between them make 9 ticks from start to
    // end.
    EXPECT_EQ(std::stoll(b.field.at("end")) - std::stoll(b.field.at("start")), 9 * kTickNanos);
  }
  EXPECT_EQ(std::stoll(bursts[1].field.at("start")) - std::stoll(bursts[0].field.at("end")),
            37 * kTickNanos);
  auto restarts = parse_record(rec, "restart");
  // One restart for each burst: the third pulse forces the sensor, and the fourth and fifth add no
  // restart of their own.
  ASSERT_EQ(restarts.size(), 3u);
  // Forced at the end of the third pulse of the burst.
  EXPECT_EQ(restarts[0].t, std::stoll(breaks[2].field.at("start")) + kTickNanos);

  auto boots = parse_record(rec, "boot");
  ASSERT_EQ(boots.size(), 3u);
  // The boot delay runs from the end of the burst's last pulse, not from the restart at its third.
  // Each burst has its own boot because the 37 ticks between bursts are long enough for one to
  // complete.
  EXPECT_EQ(boots[2].t, last_pulse_end + kBootDelay);
  // The report of the last boot, byte for byte, stuffed.
  Bytes want = {0x10, 0x45};
  // The expected bytes are stuffed here by hand and not with kova::frame, so an error in that
  // function cannot hide by appearing on both sides of the comparison.
  for (std::uint8_t b : sensor::kVersionReport) {
    if (b == 0x10)
      want.push_back(0x10);
    want.push_back(b);
  }
  want.push_back(0x10);
  want.push_back(0x03);
  ASSERT_EQ(want.size(), kVersionWire);
  // Only the tail of what came is compared, since a text line and the reports of the first two
  // boots precede it. Without this check the unsigned subtraction below would wrap on a short
  // reception.
  ASSERT_GE(line.rx.size(), kVersionWire);
  Bytes got;
  for (std::size_t i = line.rx.size() - kVersionWire; i < line.rx.size(); ++i) {
    got.push_back(line.rx[i].byte);
  }
  EXPECT_EQ(got, want);
  // The report starts at the very moment of the boot and its 15 characters follow each other
  // without a gap.
  EXPECT_EQ(line.rx.back().t, last_pulse_end + kBootDelay + kVersionWire * kCharNanos);
  // No text once it has been forced.
  EXPECT_EQ(parse_record(rec, "text").size(), 1u);
}

// Each case breaks one condition for forcing: pulses too short to count, fewer than three, or too
// far apart. The pulses are still recorded as breaks. A gap of one tick keeps them in one burst,
// while 600 ms ends it, so the last case gives five bursts of one pulse each.
TEST(SensorDefault, PulsesThatAreShortFewOrSparseDoNotForceIt) {
  struct Case {
    const char* what;
    int pulses;
    Nanos width;
    Nanos gap;
    int bursts;
  } cases[] = {
      {"five 10 ms pulses", 5, 10 * kMillis, kTickNanos, 1},
      {"two tick pulses", 2, kTickNanos, kTickNanos, 1},
      {"tick pulses 600 ms apart", 5, kTickNanos, 600 * kMillis, 5},
  };
  for (const Case& c : cases) {
    auto s = make("default");
    FakeLine line(s.get());
    line.run_to(500 * kMillis);
    for (int i = 0; i < c.pulses; ++i) {
      line.pulse(c.width);
      line.run_for(c.gap);
    }
    line.run_for(2000 * kMillis);
    std::string rec = s->record_text();
    EXPECT_EQ(parse_record(rec, "break").size(), static_cast<std::size_t>(c.pulses)) << c.what;
    EXPECT_EQ(parse_record(rec, "burst").size(), static_cast<std::size_t>(c.bursts)) << c.what;
    EXPECT_TRUE(parse_record(rec, "restart").empty()) << c.what;
    EXPECT_TRUE(line.packets().empty()) << c.what;
  }
}

TEST(SensorDefault, AnswersVersionRequestsOnceInKova) {
  auto s = make("default");
  FakeLine line(s.get());
  force(line);
  // Taken before the request is sent, so the search below passes over the reports from the boots
  // in force().
  Nanos from = line.now();
  line.send(kVersionRequest);
  Nanos sent = line.now();
  line.run_for(100 * kMillis);
  const Packet* p = line.find(0x45, 10, from);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload, Bytes(sensor::kVersionReport, sensor::kVersionReport + 10));
  // The answer begins as soon as the request's last character is in, with no delay before its 15
  // characters.
  EXPECT_EQ(p->end, sent + kVersionWire * kCharNanos);
}

TEST(SensorDefault, ChecksSetPacketsAndAnswersAfterTheWriteDelay) {
  test_support::Image v1 = test_support::variant_image(1);
  Bytes short_payload = set_payload(v1, 0x15E2);
  // Drops the low checksum byte, which leaves 130 bytes of payload under a count that still says
  // 128.
  short_payload.pop_back();
  Bytes bad_count = set_payload(v1, 0x15E2);
  // Here the length and checksum are right and only the count is wrong: 0x7E is 126, the image
  // without its checksum.
  bad_count[2] = 0x7E;
  struct Case {
    const char* what;
    Bytes wire;
    const char* action;
    std::uint8_t answer;
  } cases[] = {
      {"variant 1", set_frame(1), "set", 0x12},
      {"variant 6", set_frame(6), "set", 0x12},
      {"erasure", erase_frame(), "erase", 0x12},
      {"wrong checksum", sensor::kova::frame(0x8E, set_payload(v1, 0x15E3)), "bad-set", 0x13},
      {"checksum of another variant", sensor::kova::frame(0x8E, set_payload(v1, 0x366D)), "bad-set",
       0x13},
      {"one byte short", sensor::kova::frame(0x8E, short_payload), "bad-set", 0x13},
      {"byte count 0x007E", sensor::kova::frame(0x8E, bad_count), "bad-set", 0x13},
  };
  for (const Case& c : cases) {
    // A new sensor for each case keeps the last frame and the number of images in the record its
    // own.
    auto s = make("default");
    FakeLine line(s.get());
    force(line);
    line.send(c.wire);
    Nanos sent = line.now();
    line.run_for(kWriteDelay + 100 * kMillis);
    std::string rec = s->record_text();
    auto frames = parse_record(rec, "frame");
    ASSERT_FALSE(frames.empty()) << c.what;
    EXPECT_EQ(frames.back().field["action"], c.action) << c.what;
    // The wire length includes the opening and closing bytes and the doubled ones, so it equals
    // the size of the bytes sent.
    EXPECT_EQ(frames.back().field["wire"], std::to_string(c.wire.size())) << c.what;
    const Packet* p = line.find(0x8F, 1, sent);
    ASSERT_TRUE(p) << c.what;
    EXPECT_EQ(p->payload[0], c.answer) << c.what;
    // A rejection waits for the write delay just as an acceptance does. The answer itself is 5
    // characters: 10 8F, the result, 10 03.
    EXPECT_EQ(p->end, sent + kWriteDelay + 5 * kCharNanos) << c.what;
    // An image is recorded for accepted packets only, and an erasure counts as one.
    EXPECT_EQ(parse_record(rec, "image").size(), c.answer == 0x12 ? 1u : 0u) << c.what;
  }
}

// Reads twice, before and after a load. The sensor answers in the layout of a set packet with
// sub-id 0x11 for 0x10, and returns the checksum as part of the 128 stored bytes.
TEST(SensorDefault, ReadRequestReturnsTheStoredImage) {
  auto s = make("default");
  FakeLine line(s.get());
  force(line);
  Nanos from = line.now();
  line.send(kReadRequest);
  line.run_for(500 * kMillis);
  const Packet* blank = line.find(0x8F, 131, from);
  ASSERT_TRUE(blank);
  Bytes erased(131, 0xFF);
  erased[0] = 0x11;
  erased[1] = 0x00;
  erased[2] = 0x80;
  EXPECT_EQ(blank->payload, erased);

  line.send(set_frame(1));
  line.run_for(kWriteDelay + 100 * kMillis);
  // Moved forward so that find() cannot return the answer to the first read, which has the same id
  // and length.
  from = line.now();
  line.send(kReadRequest);
  line.run_for(500 * kMillis);
  const Packet* stored = line.find(0x8F, 131, from);
  ASSERT_TRUE(stored);
  Bytes want = set_payload(test_support::variant_image(1), 0x15E2);
  want[0] = 0x11;
  EXPECT_EQ(stored->payload, want);

  auto images = parse_record(s->record_text(), "image");
  // One image, from the set packet: a read request records none.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].field["checksum"], "0x15e2");
  EXPECT_EQ(images[0].field["erased"], "0");
  EXPECT_EQ(images[0].field["data"].substr(0, 8), "01081630");
  // 128 bytes at two hexadecimal digits each.
  EXPECT_EQ(images[0].field["data"].size(), 256u);
}

TEST(SensorDefault, ResetRestartsItAndDropsAnAnswerItOwed) {
  auto s = make("default");
  FakeLine line(s.get());
  force(line);
  line.send(set_frame(1));
  // The reset follows right behind the set packet, well inside the write delay, so the set is
  // still pending when the sensor restarts. Neither its answer nor its image may appear
  // afterwards, which the wait below, longer than both delays in turn, would show.
  line.send(kResetCommand);
  Nanos reset = line.now();
  line.run_for(kWriteDelay + kBootDelay);
  std::string rec = s->record_text();
  auto restarts = parse_record(rec, "restart");
  ASSERT_EQ(restarts.back().field["cause"], "reset");
  EXPECT_EQ(restarts.back().t, reset);
  EXPECT_FALSE(line.find(0x8F, 1, reset));
  const Packet* v = line.find(0x45, 10, reset);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->end, reset + kBootDelay + kVersionWire * kCharNanos);
  EXPECT_TRUE(parse_record(rec, "image").empty());
}

TEST(SensorDefault, ResetNeedsItsKey) {
  auto s = make("default");
  FakeLine line(s.get());
  force(line);
  // The key is 0x4C where the reset command has 0x4B. The frame is sound and recorded as
  // "ignored", and the three restarts are those of force().
  line.send({0x10, 0x1E, 0x4C, 0x10, 0x03});
  line.run_for(2 * kBootDelay);
  EXPECT_EQ(parse_record(s->record_text(), "restart").size(), 3u);
  EXPECT_EQ(parse_record(s->record_text(), "frame").back().field["action"], "ignored");
}

TEST(SensorDefault, LineErrorsAndBreaksDropTheFrameInProgress) {
  auto s = make("default");
  FakeLine line(s.get());
  force(line);
  Bytes set = set_frame(1);
  // Half a set packet, a short break (too short to count), then the rest.
  line.send(Bytes(set.begin(), set.begin() + 60));
  // The break ends the frame in progress. The rest of the packet then arrives without an opening
  // and makes no frame, so nothing is stored or answered.
  line.pulse(5 * kMillis);
  line.send(Bytes(set.begin() + 60, set.end()));
  // A reset command with a parity error in its key, as a marking tty reports it.
  line.send({0x10, 0x1E});
  // Handed straight to the model, past the line, in the place of the key byte between the two
  // halves of the command.
  s->on_rx_error(line.now(), 0x4B);
  line.send({0x10, 0x03});
  // A version request while the UART is set to even parity.
  line.set_format({9600, 8, 'E', 1});
  line.send(kVersionRequest);
  line.run_for(kWriteDelay + 100 * kMillis);
  std::string rec = s->record_text();
  auto frames = parse_record(rec, "frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].field["status"], "break");
  // 60 wire bytes were sent: 2 open the frame, and the other 58 hold three doubled 0x10, which
  // leaves 55 of payload.
  EXPECT_EQ(frames[0].field["len"], "55");  // 58 wire bytes after the header, three doubled
  EXPECT_EQ(frames[1].field["id"], "0x1e");
  EXPECT_EQ(frames[1].field["status"], "error");
  // One for the damaged key and four for the request in even parity; the break is not among them.
  // The request made no frame either, which is why only two are recorded.
  EXPECT_EQ(parse_record(rec, "rxerror").size(), 5u);
  EXPECT_EQ(parse_record(rec, "restart").size(), 3u);
  EXPECT_FALSE(line.find(0x8F, 1, 0));

  // Two stop bits are no error; what it sends while the formats differ arrives with a
  // framing error.
  line.set_format({9600, 8, 'O', 2});
  Nanos from = line.now();
  line.send(kVersionRequest);
  line.run_for(100 * kMillis);
  EXPECT_TRUE(line.find(0x45, 10, from));
  EXPECT_EQ(line.rx.back().flags, 0);
  std::size_t before = line.rx.size();
  line.send(kVersionRequest);
  // The request has already been received in the right format, so the sensor answers it. Only the
  // answer meets the changed speed and arrives with framing errors.
  line.set_format({4800, 8, 'O', 1});
  line.run_for(100 * kMillis);
  ASSERT_GT(line.rx.size(), before);
  EXPECT_EQ(line.rx.back().flags, pc::machine::kRxFramingError);
}

TEST(Record, StreamsItsRecordToAFile) {
  auto s = make("default");
  s->set_record_limit(1 << 20);
  FakeLine line(s.get());
  std::string path = test_support::temp_path("sensor_record");
  std::string error;
  ASSERT_TRUE(s->stream_record("X", path, &error)) << error;
  force(line);
  ASSERT_TRUE(s->finish_record(&error)) << error;
  std::string got = test_support::read_file(path);
  std::remove(path.c_str());
  // A second sensor put through the same steps in memory gives the expected text. On virtual time
  // the two runs have the same timestamps, so the records must match to the byte.
  auto m = make("default");
  FakeLine again(m.get());
  force(again);
  EXPECT_EQ(got, m->record_text());
  // What went to the file is not also kept in memory.
  EXPECT_EQ(s->record_text(), "");
}

TEST(SensorScenarios, UnknownNameIsRefused) {
  std::string error;
  EXPECT_FALSE(sensor::make_sensor("bogus", &error));
  EXPECT_NE(error.find("bogus"), std::string::npos);
  // An empty name is accepted and gives a sensor; only a name that is not known is refused, with
  // the name in the message.
  EXPECT_TRUE(sensor::make_sensor("", &error));
}

// A load as the loader times it; returns how it ended.
struct Load {
  // One of "no-version", "no-answer", "accepted" or "rejected". The first leaves set_sent at 0,
  // because the load ends before a set packet is sent.
  std::string outcome;
  // The time loader_bursts() returned, from which a version report counts for the load; earlier
  // ones do not.
  Nanos third_burst = 0;
  // One tick after the end of the last pulse, and the start of the wait for the version report.
  Nanos bursts_end = 0;
  // The moment the last byte of the set packet was out, from which the answer's delay is measured.
  Nanos set_sent = 0;
};

// Plays the loader's side: a version request, the bursts, a wait of up to 95 ticks for the report,
// another request, the set packet, and a wait of up to 180 ticks for its answer. run_to() with a
// condition stops as soon as it holds and returns false if the time runs out first, which ends the
// load early.
Load run_load(FakeLine& line, int variant = 1) {
  Load l;
  line.run_to(3000 * kMillis);
  line.send(kVersionRequest);
  line.run_for(9 * kTickNanos);
  l.third_burst = line.loader_bursts();
  l.bursts_end = line.now();
  if (!line.run_to(line.now() + 95 * kTickNanos,
                   [&] { return line.find(0x45, 10, l.third_burst) != nullptr; })) {
    l.outcome = "no-version";
    return l;
  }
  // The answer to this request is not checked; the load goes on after 6 ticks in either case.
  line.send(kVersionRequest);
  line.run_for(6 * kTickNanos);
  line.send(set_frame(variant));
  l.set_sent = line.now();
  if (!line.run_to(line.now() + 180 * kTickNanos,
                   [&] { return line.find(0x8F, 1, l.set_sent) != nullptr; })) {
    l.outcome = "no-answer";
    return l;
  }
  bool accepted = line.find(0x8F, 1, l.set_sent)->payload[0] == 0x12;
  l.outcome = accepted ? "accepted" : "rejected";
  // The reset is sent only after an acceptance, so a rejected load leaves the sensor running as it
  // was.
  if (accepted)
    line.send(kResetCommand);
  line.run_for(5 * kTickNanos);
  return l;
}

TEST(SensorScenarios, EachEndsALoadAsItShould) {
  // Some faulty scenarios still end as accepted: "stores-wrong" and "no-read" differ from a good
  // sensor only when the image is read back. "drop-bytes" ends without a version because its
  // report has 9 bytes of payload, and the load looks for 10.
  const std::map<std::string, std::string> want = {
      {"default", "accepted"},       {"none", "no-version"},       {"reject", "rejected"},
      {"no-answer", "no-answer"},    {"late-answer", "no-answer"}, {"early-version", "no-version"},
      {"slow-boot", "no-version"},   {"binary", "accepted"},       {"noise", "accepted"},
      {"corrupt-rx", "rejected"},    {"drop-rx", "rejected"},      {"drop-bytes", "no-version"},
      {"cut-frame", "accepted"},     {"long-frame", "accepted"},   {"dle-storm", "accepted"},
      {"sensor-break", "accepted"},  {"stores-wrong", "accepted"}, {"no-read", "accepted"},
      {"noisy-answer", "no-answer"},
  };
  // Goes through the model's own list, so a scenario added there without an expectation here fails
  // the test.
  for (const auto& [name, description] : sensor::scenarios()) {
    EXPECT_FALSE(description.empty()) << name;
    auto it = want.find(name);
    ASSERT_NE(it, want.end()) << "no expectation for scenario " << name;
    auto s = make(name);
    FakeLine line(s.get());
    EXPECT_EQ(run_load(line).outcome, it->second) << name;
  }
}

TEST(SensorScenarios, DefaultLoadLeavesTheWholeStoryInTheRecord) {
  auto s = make("default");
  FakeLine line(s.get());
  Load l = run_load(line, 3);
  ASSERT_EQ(l.outcome, "accepted");
  std::string rec = s->record_text();
  auto frames = parse_record(rec, "frame");
  std::vector<std::string> seen;
  for (const RecordEvent& f : frames) {
    seen.push_back(f.field.at("id") + "/" + f.field.at("wire") + "/" + f.field.at("mode") + "/" +
                   f.field.at("action"));
  }
  // The first request arrives in text mode and is not answered, the second after forcing. The set
  // packet's 138 wire bytes are 131 of payload, 4 that open and close the frame, and 3 doubled
  // 0x10.
  EXPECT_EQ(seen, (std::vector<std::string>{"0x1f/4/text/none", "0x1f/4/kova/version",
                                            "0x8e/138/kova/set", "0x1e/5/kova/reset"}));
  auto images = parse_record(rec, "image");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].field["checksum"], "0x26ab");
  // No byte of the load was received outside a frame.
  EXPECT_TRUE(parse_record(rec, "stray").empty());
  EXPECT_EQ(parse_record(rec, "restart").back().field["cause"], "reset");
}

TEST(SensorScenarios, NoneSendsAndRecordsNothing) {
  auto s = make("none");
  FakeLine line(s.get());
  run_load(line);
  EXPECT_TRUE(line.rx.empty());
  // Even the bursts and requests it was sent leave no trace in the record.
  EXPECT_EQ(s->record_text(), "");
}

TEST(SensorScenarios, LateAnswerComesAfterTheLoadersWait) {
  auto s = make("late-answer");
  FakeLine line(s.get());
  Load l = run_load(line);
  // run_load() has already given up by now; the extra time lets the late answer arrive. It is an
  // acceptance, but later than the 180 ticks the load waits.
  line.run_for(5000 * kMillis);
  const Packet* p = line.find(0x8F, 1, l.set_sent);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->payload[0], 0x12);
  EXPECT_EQ(p->end, l.set_sent + sensor::kLateWriteDelay + 5 * kCharNanos);
  EXPECT_GT(p->end - l.set_sent, 180 * kTickNanos);
}

TEST(SensorScenarios, EarlyVersionReportsOnlyBeforeTheThirdBurst) {
  auto s = make("early-version");
  FakeLine line(s.get());
  Load l = run_load(line);
  // The long wait afterwards shows that no report is merely late: two come before the third burst
  // and none follows.
  line.run_for(10000 * kMillis);
  int before = 0, after = 0;
  for (const Packet& p : line.packets()) {
    if (p.id == 0x45)
      (p.end < l.third_burst ? before : after)++;
  }
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 0);
}

TEST(SensorScenarios, SlowBootReportsAfterTheLoadersWait) {
  auto s = make("slow-boot");
  FakeLine line(s.get());
  Load l = run_load(line);
  line.run_for(5000 * kMillis);
  const Packet* p = line.find(0x45, 10, l.third_burst);
  ASSERT_TRUE(p);
  // The boot delay counts from the last pulse, while the load's wait of 95 ticks starts one tick
  // later, at bursts_end. The two checks below therefore measure from different points.
  Nanos last_pulse_end = l.bursts_end - kTickNanos;
  EXPECT_EQ(p->end, last_pulse_end + sensor::kSlowBootDelay + kVersionWire * kCharNanos);
  EXPECT_GT(p->end - l.bursts_end, 95 * kTickNanos);
}

TEST(SensorScenarios, BinaryReportsAtPowerOnWithoutText) {
  auto s = make("binary");
  FakeLine line(s.get());
  line.run_to(3000 * kMillis);
  auto packets = line.packets();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].id, 0x45);
  // Power-on is time 0, so the report follows one boot delay later without any break having been
  // sent. With exactly 15 bytes received, there was no text around it.
  EXPECT_EQ(packets[0].end, kBootDelay + kVersionWire * kCharNanos);
  EXPECT_EQ(line.rx.size(), kVersionWire);
}

TEST(SensorScenarios, LineFaultsLookAsDescribed) {
  struct Case {
    const char* name;
    std::function<void(const FakeLine&)> check;
  } cases[] = {
      {"noise",
       [](const FakeLine& line) {
         // Plenty of noise, and none of it opens or closes a packet.
         std::size_t framed = 0;
         for (const Packet& p : line.packets()) {
           // Adds the 4 bytes that open and close a packet but not the doubled ones. The margin of
           // 500 below is far more than those few could make up.
           framed += p.payload.size() + 4;
           bool known =
               (p.id == 0x45 && p.payload.size() == 10) || (p.id == 0x8F && p.payload.size() == 1);
           EXPECT_TRUE(known) << "packet 0x" << std::hex << int(p.id);
         }
         EXPECT_GT(line.rx.size(), framed + 500);
       }},
      {"sensor-break",
       [](const FakeLine& line) {
         int breaks = 0;
         for (const auto& r : line.rx) {
           if (r.flags & pc::machine::kRxBreak) {
             EXPECT_EQ(r.byte, 0);
             // A break arrives as a zero byte with both flags set, so the byte value alone would
             // not tell it from data.
             EXPECT_EQ(r.flags, pc::machine::kRxBreak | pc::machine::kRxFramingError);
             ++breaks;
           }
         }
         // A load brings at least five packets: a report after each of the three bursts, the
         // answer to the second version request and the answer to the set packet.
         EXPECT_GE(breaks, 5);  // before each of its packets
       }},
      {"drop-bytes",
       [](const FakeLine& line) {
         for (const Packet& p : line.packets()) {
           EXPECT_EQ(p.id, 0x45);
           EXPECT_EQ(p.payload.size(), 9u);
         }
       }},
      {"cut-frame",
       [](const FakeLine& line) {
         std::size_t cuts = 0;
         for (std::size_t i = 0; i + 3 < line.rx.size(); ++i) {
           // An acceptance up to the 0x10 of its ending. The whole answer matches these four bytes
           // too, so it is counted along with the cut ones.
           if (line.rx[i].byte == 0x10 && line.rx[i + 1].byte == 0x8F &&
               line.rx[i + 2].byte == 0x12 && line.rx[i + 3].byte == 0x10) {
             ++cuts;
           }
         }
         EXPECT_GE(cuts, 5u);
       }},
      {"noisy-answer",
       [](const FakeLine& line) {
         // The reject goes out whole but its sub-id arrives as an accept's, flagged.
         std::size_t garbled = 0;
         for (std::size_t i = 2; i + 2 < line.rx.size(); ++i) {
           const auto& r = line.rx;
           if (r[i - 2].byte == 0x10 && r[i - 1].byte == 0x8F && r[i].byte == 0x12 &&
               r[i + 1].byte == 0x10 && r[i + 2].byte == 0x03) {
             // The flag is what spoils the answer: its bytes read as a complete acceptance, yet
             // the load ends with "no-answer".
             EXPECT_EQ(r[i].flags, pc::machine::kRxParityError);
             ++garbled;
           }
         }
         EXPECT_EQ(garbled, 1u);
       }},
      {"long-frame",
       [](const FakeLine& line) {
         std::size_t longs = 0;
         for (const Packet& p : line.packets())
           longs += p.payload.size() == 400;
         EXPECT_GE(longs, 5u);
       }},
      {"dle-storm",
       [](const FakeLine& line) {
         std::size_t run = 0, longest = 0;
         for (const auto& r : line.rx) {
           // Any other byte sets the run back to 0, so only 0x10 bytes in direct succession count
           // towards the 256.
           run = r.byte == 0x10 ? run + 1 : 0;
           longest = std::max(longest, run);
         }
         EXPECT_GE(longest, 256u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make(c.name);
    FakeLine line(s.get());
    run_load(line);
    c.check(line);
  }
}

TEST(SensorScenarios, CorruptRxSeesASoundFrameWithAFailingChecksum) {
  auto s = make("corrupt-rx");
  FakeLine line(s.get());
  run_load(line);
  auto frames = parse_record(s->record_text(), "frame");
  bool found = false;
  for (const RecordEvent& f : frames) {
    if (f.field.at("id") == "0x8e") {
      found = true;
      EXPECT_EQ(f.field.at("status"), "ok");
      // The status "ok" shows that the frame's bounds survived the corruption, so it is the
      // checksum that rejects it, not the framing.
      EXPECT_EQ(f.field.at("action"), "bad-set");
    }
  }
  EXPECT_TRUE(found);
}

// What a read request returns after a load of variant 3: the image as the set packet carried
// it, one bit changed, or nothing at all; and the EEPROM the model keeps is the same.
TEST(SensorScenarios, AReadAfterALoadShowsWhatWasStored) {
  sensor::Eeprom loaded;
  Bytes sent = set_payload(test_support::variant_image(3), test_support::variant_checksum(3));
  // Skips the sub-id and the two count bytes. The 128 bytes left, image and checksum, fill the
  // EEPROM exactly.
  std::copy(sent.begin() + 3, sent.end(), loaded.begin());
  sensor::Eeprom damaged = loaded;
  damaged[14] ^= 0x01;
  const struct {
    const char* scenario;
    // A reference to one of the two images above, which must outlive this table.
    const sensor::Eeprom& stored;
    bool answers;
  } cases[] = {
      {"default", loaded, true},
      {"stores-wrong", damaged, true},
      {"no-read", loaded, false},
  };
  for (const auto& c : cases) {
    auto s = make(c.scenario);
    FakeLine line(s.get());
    ASSERT_EQ(run_load(line, 3).outcome, "accepted") << c.scenario;
    EXPECT_EQ(s->eeprom(), c.stored) << c.scenario;
    // The load ends with the reset command: the read goes to the sensor once it is back.
    line.run_for(kBootDelay + 20 * kCharNanos);
    Nanos from = line.now();
    line.send(kReadRequest);
    line.run_for(500 * kMillis);
    const Packet* p = line.find(0x8F, 131, from);
    // For "no-read" the absence of an answer is the expected result, so the pointer is compared
    // with the case and not simply required.
    ASSERT_EQ(p != nullptr, c.answers) << c.scenario;
    if (p) {
      Bytes want = {0x11, 0x00, 0x80};
      want.insert(want.end(), c.stored.begin(), c.stored.end());
      EXPECT_EQ(p->payload, want) << c.scenario;
    }
    auto frames = parse_record(s->record_text(), "frame");
    // The request is recorded as a read even in "no-read", where no answer follows.
    EXPECT_EQ(frames.back().field["action"], "read") << c.scenario;
  }
}

// An EEPROM given before power-on is what the sensor reads back, until a load replaces it.
TEST(SensorDefault, StartsWithTheEepromItIsGiven) {
  // Counting up from 0 gives each position its own value, so a shifted or swapped byte would show.
  // It also puts a 0x10 at index 16, which has to be doubled on the wire and restored on arrival.
  sensor::Eeprom given;
  for (std::size_t i = 0; i < given.size(); ++i)
    given[i] = static_cast<std::uint8_t>(i);
  sensor::Eeprom erased;
  erased.fill(0xFF);
  auto s = make("default");
  EXPECT_EQ(s->eeprom(), erased) << "the factory image is erased";
  s->set_eeprom(given);
  FakeLine line(s.get());
  force(line);
  Nanos from = line.now();
  line.send(kReadRequest);
  line.run_for(500 * kMillis);
  const Packet* p = line.find(0x8F, 131, from);
  ASSERT_TRUE(p);
  EXPECT_TRUE(std::equal(given.begin(), given.end(), p->payload.begin() + 3));
  EXPECT_EQ(s->eeprom(), given);
}

}  // namespace

namespace {

// A peer that asks faster than the line can answer: set packets beyond the four being written
// are not taken, and answers that do not fit in the transmit buffer are dropped and counted,
// so that neither the answers owed nor the bytes to send grow with the peer's appetite.
TEST(SensorBounds, SetsBeyondFourAreBusyAndAnswersBeyondTheBufferAreDropped) {
  auto s = make("default");
  FakeLine line(s.get());
  force(line);
  for (int i = 0; i < 8; ++i)
    line.send(set_frame(1));
  std::vector<std::string> actions;
  for (auto& f : parse_record(s->record_text(), "frame"))
    actions.push_back(f.field["action"]);
  // Each frame takes 138 characters, about 0.16 s; an answer comes 1 s after its frame: the
  // first frees its place just before the eighth frame ends.
  EXPECT_EQ(actions,
            (std::vector<std::string>{"set", "set", "set", "set", "busy", "busy", "busy", "set"}));
  line.run_for(2000 * kMillis);
  // The four sets taken first and the eighth; the three busy ones store nothing.
  EXPECT_EQ(parse_record(s->record_text(), "image").size(), 5u);

  std::size_t before = line.rx.size();
  // A request is 5 characters and its answer at least 135, so the answers pile up far faster than
  // the line can carry them.
  for (int i = 0; i < 64; ++i)
    line.send(kReadRequest);
  line.run_for(10000 * kMillis);
  std::size_t dropped = 0;
  for (auto& d : parse_record(s->record_text(), "txdrop"))
    dropped += std::stoul(d.field["bytes"]);
  std::vector<test_support::RecordEvent> answers;
  for (auto& e : parse_record(s->record_text(), "send")) {
    if (e.field["what"] == "image")
      answers.push_back(e);
  }
  // A send is recorded for each of the 64 requests, dropped answers included, so these events
  // alone do not tell how many arrived.
  ASSERT_EQ(answers.size(), 64u);
  // The stored image does not change between the reads, so the first answer's wire length holds
  // for all of them.
  std::size_t wire = std::stoul(answers[0].field["wire"]);
  std::size_t arrived = 0;
  for (const auto& p : test_support::decode({line.rx.begin() + before, line.rx.end()}))
    arrived += p.id == 0x8F && p.payload.size() == 131;
  EXPECT_GT(dropped, 0u);
  // Each answer arrives whole or is dropped whole.
  EXPECT_EQ(arrived * wire + dropped, 64 * wire);
}

}  // namespace
