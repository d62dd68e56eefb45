// The line trace of a whole load read back by a real decoder: sigrok-cli's UART decoder
// must find in QUARN_COM1_TRACE exactly the bytes and the breaks that the sensor model
// recorded, both ways, and no parity error but the ones a break makes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sensor/sensor.h"
#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::events_of;
using test_support::loader_path;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::parse_record;
using test_support::RecordEvent;
using test_support::run_loader;

// One annotation of the decoder: samples (microseconds of machine time) and its text.
struct Annotation {
  long long start, end;
  std::string text;
};

const char kDecoder[] = "uart:baudrate=9600:parity=odd:tx=tx:rx=rx";

bool have_sigrok() {
  return system("sigrok-cli --version >/dev/null 2>&1") == 0;
}

// The annotations of class `what` (tx-data, rx-break, ...) in the trace at `path`.
std::vector<Annotation> decode(const std::string& path, const std::string& what) {
  std::string command = "sigrok-cli -I vcd -i '" + path + "' -P " + kDecoder + " -A uart=" + what +
                        " --protocol-decoder-samplenum 2>&1";
  std::vector<Annotation> found;
  FILE* p = popen(command.c_str(), "r");
  if (!p)
    return found;
  char line[256];
  while (fgets(line, sizeof line, p)) {
    Annotation a;
    char text[200];
    if (sscanf(line, "%lld-%lld uart-1: %199[^\n]", &a.start, &a.end, text) == 3) {
      a.text = text;
      found.push_back(a);
    } else {
      ADD_FAILURE() << "sigrok-cli: " << line;
    }
  }
  pclose(p);
  return found;
}

// A frame as it goes on the wire: DLE, id, the payload with every DLE doubled, DLE ETX.
std::vector<std::uint8_t> wire(std::uint8_t id, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> w = {0x10, id};
  for (std::uint8_t b : payload) {
    w.push_back(b);
    if (b == 0x10)
      w.push_back(0x10);
  }
  w.push_back(0x10);
  w.push_back(0x03);
  return w;
}

std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// What the loader sent, frame by frame, as the sensor recorded the frames it received: the
// set packet is rebuilt from the image it stored.
std::vector<std::uint8_t> loader_bytes(const std::vector<RecordEvent>& record) {
  std::vector<RecordEvent> images = events_of(record, "image");
  std::vector<std::uint8_t> bytes;
  for (const RecordEvent& f : events_of(record, "frame")) {
    std::vector<std::uint8_t> w;
    switch (f.number("id")) {
      case 0x1F:
        w = wire(0x1F, {});
        break;
      case 0x1E:
        w = wire(0x1E, {0x4B});
        break;
      case 0x8E: {
        EXPECT_EQ(images.size(), 1u);
        std::vector<std::uint8_t> payload = {0x10, 0x00, 0x80};
        for (std::uint8_t b : hex_bytes(images.at(0).field.at("data")))
          payload.push_back(b);
        w = wire(0x8E, payload);
        break;
      }
      default:
        ADD_FAILURE() << "a frame this test does not know: " << f.field.at("id");
    }
    EXPECT_EQ(static_cast<long long>(w.size()), f.number("wire")) << "frame " << f.field.at("id");
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  return bytes;
}

// What the sensor sent, as it recorded its reports.
std::vector<std::uint8_t> sensor_bytes(const std::vector<RecordEvent>& record) {
  std::vector<std::uint8_t> bytes;
  for (const RecordEvent& s : events_of(record, "send")) {
    std::vector<std::uint8_t> w;
    const std::string& what = s.field.at("what");
    if (what == "version")
      w = wire(0x45,
               std::vector<std::uint8_t>(sensor::kVersionReport, sensor::kVersionReport + 10));
    else if (what == "accepted")
      w = wire(0x8F, {0x12});
    else
      ADD_FAILURE() << "a report this test does not know: " << what;
    EXPECT_EQ(static_cast<long long>(w.size()), s.number("wire")) << what;
    bytes.insert(bytes.end(), w.begin(), w.end());
  }
  return bytes;
}

bool inside(const Annotation& a, const std::vector<Annotation>& spans) {
  for (const Annotation& s : spans) {
    if (a.start >= s.start && a.end <= s.end)
      return true;
  }
  return false;
}

// The data bytes outside the breaks (the decoder reads a 0x00 at the start of each).
std::vector<std::uint8_t> data_bytes(const std::vector<Annotation>& data,
                                     const std::vector<Annotation>& breaks) {
  std::vector<std::uint8_t> bytes;
  for (const Annotation& a : data) {
    if (!inside(a, breaks))
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(a.text, nullptr, 16)));
  }
  return bytes;
}

// On both clocks: on real time the device thread hands characters over as it gets to them. A
// sensor that sends a break before each report: the report's first start bit right after it.
struct Load {
  const char* clock;
  const char* line;
};

void PrintTo(const Load& load, std::ostream* os) {
  *os << load.clock << " clock, " << load.line;
}

class Trace : public ::testing::TestWithParam<Load> {};

TEST_P(Trace, SigrokDecodesTheLoadTheSensorRecorded) {
  if (!have_sigrok())
    GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup installs it)";
  const std::string dir = test_support::temp_dir("trace");
  ASSERT_FALSE(dir.empty());
  const std::string trace = dir + "/com1.vcd";

  LoaderRun run;
  run.program = loader_path(1);
  run.env = {{"QUARN_CLOCK", GetParam().clock},
             {"QUARN_COM1", GetParam().line},
             {"QUARN_COM2", "none"},
             {"QUARN_COM1_TRACE", trace}};
  run.keys = "   n";
  LoaderResult r = run_loader(run);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<RecordEvent> record = parse_record(r.record);

  std::vector<Annotation> tx_breaks = decode(trace, "tx-break");
  std::vector<RecordEvent> pulses = events_of(record, "break");
  ASSERT_EQ(pulses.size(), 15u);
  ASSERT_EQ(tx_breaks.size(), pulses.size());
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    long long start = (pulses[i].number("start") + 500) / 1000;
    long long end = (pulses[i].number("start") + pulses[i].number("width") + 500) / 1000;
    EXPECT_NEAR(tx_breaks[i].start, start, 1) << "break " << i;
    EXPECT_NEAR(tx_breaks[i].end, end, 1) << "break " << i;
  }
  std::vector<Annotation> rx_breaks = decode(trace, "rx-break");
  EXPECT_EQ(rx_breaks.size(), events_of(record, "txbreak").size());

  EXPECT_EQ(data_bytes(decode(trace, "tx-data"), tx_breaks), loader_bytes(record));
  EXPECT_EQ(data_bytes(decode(trace, "rx-data"), rx_breaks), sensor_bytes(record));

  for (const Annotation& a : decode(trace, "tx-parity-err"))
    EXPECT_TRUE(inside(a, tx_breaks)) << "tx parity error at sample " << a.start;
  for (const Annotation& a : decode(trace, "rx-parity-err"))
    EXPECT_TRUE(inside(a, rx_breaks)) << "rx parity error at sample " << a.start;

  test_support::remove_tree(dir);
}

INSTANTIATE_TEST_SUITE_P(Loads, Trace,
                         ::testing::Values(Load{"virtual", "sensor"}, Load{"real", "sensor"},
                                           Load{"virtual", "sensor:sensor-break"}),
                         [](const ::testing::TestParamInfo<Load>& info) {
                           std::string name = std::string(info.param.clock) + "_" + info.param.line;
                           for (char& c : name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// A trace file is opened before the first prompt, never through a symbolic link nor as a
// file that the run writes otherwise; one that cannot be written later is said once, and
// the load goes on as if untraced.
TEST(TraceFile, RefusedBeforeTheFirstPromptOrSaidOnceWhenItFails) {
  const std::string dir = test_support::temp_dir("trace_file");
  ASSERT_FALSE(dir.empty());
  const std::string target = dir + "/elsewhere";
  ASSERT_TRUE(test_support::write_file(target, "not to be touched\n"));
  ASSERT_EQ(symlink(target.c_str(), (dir + "/link.vcd").c_str()), 0);
  ASSERT_TRUE(test_support::write_file(dir + "/station.log", "{\"kept\":1}\n"));
  auto run_traced = [](std::vector<std::pair<std::string, std::string>> traces) {
    LoaderRun run;
    run.program = loader_path(1);
    run.env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}, {"QUARN_COM2", "none"}};
    run.env.insert(run.env.end(), traces.begin(), traces.end());
    run.keys = "   n";
    run.record = false;
    return run_loader(run);
  };
  struct Case {
    std::vector<std::pair<std::string, std::string>> traces;
    std::string err;
  } refused[] = {
      {{{"QUARN_COM1_TRACE", dir + "/link.vcd"}},
       "QUARN_COM1_TRACE: cannot create '" + dir +
           "/link.vcd': it is a symbolic link (name the file itself)"},
      {{{"QUARN_COM2_TRACE", dir + "/no/such/folder.vcd"}},
       "QUARN_COM2_TRACE: cannot create '" + dir +
           "/no/such/folder.vcd': No such file or directory (name a file in a folder you can "
           "write)"},
      {{{"QUARN_COM1_TRACE", dir + "/both.vcd"}, {"QUARN_COM2_TRACE", dir + "/./both.vcd"}},
       "QUARN_COM2_TRACE: cannot create '" + dir +
           "/./both.vcd': it is the file of QUARN_COM1_TRACE (name a file of its own)"},
      {{{"QUARN_LOG", dir + "/station.log"}, {"QUARN_COM1_TRACE", dir + "/station.log"}},
       "QUARN_COM1_TRACE: cannot create '" + dir +
           "/station.log': it is the file of QUARN_LOG (name a file of its own)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.err);
    LoaderResult r = run_traced(c.traces);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.out.find("WARNING THIS PROGRAM"), std::string::npos) << "a prompt was shown";
  }
  EXPECT_EQ(test_support::read_file(target), "not to be touched\n");
  EXPECT_EQ(test_support::read_file(dir + "/station.log"), "{\"kept\":1}\n");
  EXPECT_NE(test_support::read_file(dir + "/both.vcd").find("$dumpvars"), std::string::npos)
      << "the trace created before the refusal is a VCD";

  if (access("/dev/full", W_OK) == 0) {
    LoaderResult full = run_traced({{"QUARN_COM1_TRACE", "/dev/full"}});
    LoaderResult plain = run_traced({{"QUARN_COM2_TRACE", dir + "/com2.vcd"}});
    EXPECT_EQ(full.exit_code, 0);
    EXPECT_EQ(full.out, plain.out);
    EXPECT_EQ(full.err,
              "QUARN_COM1_TRACE: cannot write '/dev/full': No space left on device; the trace "
              "ends here\n");
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(test_support::read_file(dir + "/com2.vcd").find("$enddefinitions $end"),
              std::string::npos)
        << "a port with nothing on it is traced too";
  }
  test_support::remove_tree(dir);
}

}  // namespace
