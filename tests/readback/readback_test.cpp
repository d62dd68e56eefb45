// quarn-read against the sensor model, whose EEPROM a file keeps from one run to the next:
// what a load leaves is what the read shows, the exit code a station acts on, the JSON
// object, and that a read never writes the EEPROM nor resets the sensor. The expected
// report is built here from the rules, never taken from a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::Image;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::variant_checksum;
using test_support::variant_image;

// A device that does not exist, named for this process: the loader locks a port before it
// opens it, so the same test of another build running at once would find the name in use.
std::string missing_port() {
  return "/dev/quarn-no-such-port-" + std::to_string(getpid());
}

constexpr const char* kNoAnswer = "\nCheck GPS power and cable connections.\n";

std::uint16_t checksum_of(const Image& im) {
  std::uint32_t sum = 0xA5A5;
  for (std::size_t i = 0; i < im.size(); i += 2)
    sum += im[i] << 8 | im[i + 1];
  return static_cast<std::uint16_t>(sum);
}

std::string eeprom_bytes(const Image& im, std::uint16_t checksum) {
  std::string bytes(im.begin(), im.end());
  bytes += static_cast<char>(checksum >> 8);
  bytes += static_cast<char>(checksum & 0xFF);
  return bytes;
}

Image erased_image() {
  Image im;
  im.fill(0xFF);
  return im;
}

std::string format(const char* f, unsigned a, unsigned b = 0) {
  char buf[128];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// What the image is: "variant N", "erased" or "no known variant"; 0 for the last two.
struct What {
  std::string text;
  int variant;
};

// The report after the read-back: the image 16 bytes a line, the checksums, what it is,
// and the verdict against --expect.
std::string report(const Image& im, std::uint16_t stored, const What& what, int expected) {
  std::uint16_t computed = checksum_of(im);
  std::string s = "\n\nSEEPROM image:";
  for (std::size_t i = 0; i < im.size(); ++i) {
    if (i % 16 == 0)
      s += format("\n%3u:", static_cast<unsigned>(i));
    s += format(" %02X", im[i]);
  }
  s += format("\nStored checksum 0x%04x, checksum of the image 0x%04x: ", stored, computed);
  s += stored == computed ? "good" : "BAD";
  s += "\nStored configuration: " + what.text;
  bool differs = expected != 0 && what.variant != expected;
  if (stored != computed)
    s += "\n\nERROR: SEEPROM checksum does not match its image\n";
  if (differs)
    s += format("\n\nERROR: Expected variant %u, the sensor holds ", expected) + what.text + "\n";
  if (stored != computed || differs)
    s += expected ? format("\nLoad the sensor again with quarn%03u.", expected)
                  : "\nLoad the sensor again.";
  else if (expected)
    s += format("\nVariant %u, as expected.", expected);
  return s + "\n";
}

std::string json(const Image& im, std::uint16_t stored, const What& what, int expected) {
  std::string s = "{\"image\":\"";
  for (std::uint8_t b : im)
    s += format("%02x", b);
  bool good = stored == checksum_of(im);
  s += format("\",\"checksum\":\"0x%04x\",\"checksum_ok\":", stored);
  s += good ? "true," : "false,";
  s += "\"variant\":" + (what.variant            ? std::to_string(what.variant)
                         : what.text == "erased" ? "\"erased\""
                                                 : "null");
  s += ",\"expected\":" + (expected ? std::to_string(expected) : "null");
  bool differs = expected != 0 && what.variant != expected;
  return s + ",\"result\":\"" + (!good ? "bad-checksum" : differs ? "differs" : "ok") + "\"}\n";
}

// The output from the banner up to the read-back: the loaders' way in, then the read wait.
void expect_dialogue_before_report(const std::string& out) {
  const std::string head =
      "\nZolvane Navigation GPS SEEPROM Configuration Read (QUARN-READ) Program\n"
      "\nReading the GPS Sensor on COM 1."
      "\n\nEstablishing communications with GPS. \n\tPlease wait.";
  ASSERT_EQ(out.substr(0, head.size()), head);
  std::size_t i = out.find_first_not_of('.', head.size());
  const std::string reading = "\nReading the SEEPROM.\n\tPlease wait.";
  ASSERT_EQ(out.compare(i, reading.size(), reading), 0) << out;
  i = out.find_first_not_of('.', i + reading.size());
  EXPECT_EQ(out.compare(i, 16, "\n\nSEEPROM image:"), 0) << out;
}

// The frames the sensor saw during a read: version requests and one read request, nothing
// that writes or resets.
void expect_only_reads(const std::string& record) {
  int reads = 0;
  for (const auto& f : test_support::parse_record(record, "frame")) {
    std::string id = f.field.at("id");
    EXPECT_TRUE(id == "0x1f" || (id == "0x8e" && f.field.at("len") == "1")) << id;
    reads += f.field.at("action") == "read";
  }
  EXPECT_EQ(reads, 1) << record;
  EXPECT_TRUE(test_support::parse_record(record, "image").empty());
}

class ReadBack : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::temp_dir("readback");
    eeprom_ = dir_ + "/eeprom";
  }
  void TearDown() override { test_support::remove_tree(dir_); }

  void put(const Image& im, std::uint16_t checksum) {
    ASSERT_TRUE(test_support::write_file(eeprom_, eeprom_bytes(im, checksum)));
  }
  std::string eeprom() const { return test_support::read_file(eeprom_); }

  LoaderResult load(int variant, const std::string& scenario = "default") {
    LoaderRun run;
    run.program = test_support::loader_path(variant);
    run.env = {{"QUARN_CLOCK", "virtual"},
               {"QUARN_COM1", "sensor:" + scenario},
               {"QUARN_COM1_EEPROM", eeprom_}};
    run.keys = "   n";
    return test_support::run_loader(run);
  }
  LoaderResult read(const std::vector<std::string>& args, const std::string& scenario = "default") {
    LoaderRun run;
    run.program = test_support::reader_path();
    run.args = args;
    run.env = {{"QUARN_CLOCK", "virtual"},
               {"QUARN_COM1", "sensor:" + scenario},
               {"QUARN_COM1_EEPROM", eeprom_}};
    return test_support::run_loader(run);
  }

  std::string dir_, eeprom_;
};

// The station's check: quarn003 && quarn-read --expect 3.
TEST_F(ReadBack, AfterALoadByQuarn003) {
  LoaderResult loaded = load(3);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
  const Image v3 = variant_image(3);
  const What what = {"variant 3", 3};
  const struct {
    int expect;
    int exit_code;
  } cases[] = {{3, 0}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<std::string> args;
    if (c.expect)
      args = {"--expect", std::to_string(c.expect)};
    LoaderResult r = read(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.expect << r.err;
    expect_dialogue_before_report(r.out);
    std::size_t at = r.out.find("\n\nSEEPROM image:");
    EXPECT_EQ(r.out.substr(at), report(v3, 0x26AB, what, c.expect)) << c.expect;
    EXPECT_EQ(r.err, "");
    expect_only_reads(r.record);
    EXPECT_EQ(eeprom(), eeprom_bytes(v3, 0x26AB)) << "a read leaves the EEPROM as it was";
  }
}

// A sensor that accepted the set packet but stored a byte changed shows it on the next read.
TEST_F(ReadBack, AStoreGoneWrongFailsTheRead) {
  LoaderResult loaded = load(3, "stores-wrong");
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out;
  Image stored = variant_image(3);
  stored[14] ^= 0x01;
  LoaderResult r = read({"--expect", "3"});
  EXPECT_EQ(r.exit_code, 1);
  std::size_t at = r.out.find("\n\nSEEPROM image:");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at), report(stored, 0x26AB, {"no known variant", 0}, 3));
}

// What the EEPROM holds decides the verdict, in either form of the report.
TEST_F(ReadBack, TheVerdictFollowsWhatTheEepromHolds) {
  Image unknown = variant_image(1);
  unknown[100] = 0x42;
  struct Case {
    const char* name;
    Image image;
    std::uint16_t checksum;
    What what;
    int expect;
    int exit_code;
  };
  std::vector<Case> cases = {
      {"bad checksum", variant_image(3), 0x26AC, {"variant 3", 3}, 3, 1},
      {"bad checksum, nothing expected", variant_image(3), 0x26AC, {"variant 3", 3}, 0, 1},
      {"erased", erased_image(), 0xFFFF, {"erased", 0}, 0, 1},
      {"sound but unknown", unknown, checksum_of(unknown), {"no known variant", 0}, 0, 0},
      {"sound but unknown, expected 1",
       unknown,
       checksum_of(unknown),
       {"no known variant", 0},
       1,
       1},
  };
  for (int v = 1; v <= 6; ++v) {
    cases.push_back({"variant",
                     variant_image(v),
                     variant_checksum(v),
                     {"variant " + std::to_string(v), v},
                     v,
                     0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.what.variant));
    put(c.image, c.checksum);
    std::vector<std::string> args;
    if (c.expect)
      args = {"--expect", std::to_string(c.expect)};
    LoaderResult r = read(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::size_t at = r.out.find("\n\nSEEPROM image:");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), report(c.image, c.checksum, c.what, c.expect));

    args.push_back("--json");
    r = read(args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, json(c.image, c.checksum, c.what, c.expect));
  }
}

// A fresh sensor, with no EEPROM file yet, holds its factory image: erased.
TEST_F(ReadBack, AFreshSensorReadsErased) {
  LoaderResult r = read({});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nStored configuration: erased"), std::string::npos) << r.out;
  EXPECT_EQ(eeprom(), eeprom_bytes(erased_image(), 0xFFFF)) << "written back at the end";
}

TEST_F(ReadBack, ASilentSensorEndsWithTwo) {
  const struct {
    const char* scenario;
    const char* error;
  } cases[] = {
      {"none", "\n\nERROR: GPS Not Responding\n"},
      {"no-read", "\n\nERROR: GPS did not answer the read request\n"},
  };
  for (const auto& c : cases) {
    LoaderResult r = read({"--expect", "3"}, c.scenario);
    EXPECT_EQ(r.exit_code, 2) << c.scenario;
    std::string tail = std::string(c.error) + kNoAnswer;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;

    r = read({"--json", "--expect", "3"}, c.scenario);
    EXPECT_EQ(r.exit_code, 2) << c.scenario;
    EXPECT_EQ(r.out,
              "{\"image\":null,\"checksum\":null,\"checksum_ok\":null,\"variant\":null,"
              "\"expected\":3,\"result\":\"no-answer\"}\n");
  }
}

// -b leaves the breaks out, for a sensor already in the binary protocol; -c2 reads COM2.
TEST_F(ReadBack, SkipsTheBreaksAndReadsCom2) {
  put(variant_image(2), variant_checksum(2));
  LoaderRun run;
  run.program = test_support::reader_path();
  run.args = {"-b", "-c2", "--expect", "2"};
  run.env = {{"QUARN_CLOCK", "virtual"},
             {"QUARN_COM1", "none"},
             {"QUARN_COM2", "sensor:binary"},
             {"QUARN_COM2_EEPROM", eeprom_},
             {"QUARN_COM2_RECORD", dir_ + "/record"}};
  LoaderResult r = test_support::run_loader(run);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("\nReading the GPS Sensor on COM 2."), std::string::npos);
  std::string record = test_support::read_file(dir_ + "/record");
  EXPECT_TRUE(test_support::parse_record(record, "break").empty());
  EXPECT_FALSE(test_support::parse_record(record, "frame").empty());
  expect_only_reads(record);
}

// Ctrl-C during the break pulses ends the read in order, as it ends a load: exit 2, the
// output ended, and nothing but version requests sent.
TEST_F(ReadBack, CtrlCEndsTheReadInOrder) {
  LoaderRun run;
  run.program = test_support::reader_path();
  run.env = {{"QUARN_COM1", "sensor"}, {"QUARN_COM1_EEPROM", eeprom_}};
  run.stop_after = "\tPlease wait..";
  run.stop_signal = SIGINT;
  LoaderResult r = test_support::run_loader(run);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_EQ(r.out.find("SEEPROM image"), std::string::npos);
  auto breaks = test_support::parse_record(r.record, "break");
  EXPECT_FALSE(breaks.empty());
  for (const auto& f : test_support::parse_record(r.record, "frame"))
    EXPECT_EQ(f.field.at("id"), "0x1f");
}

// Refused before the port is touched: the port named here does not exist.
TEST(ReadBackCommandLine, RefusesWhatItDoesNotKnow) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* out;
  } cases[] = {
      {{"--expect", "7"},
       1,
       "quarn-read: --expect 7: no such variant; use --expect 1 to --expect 6\n"},
      {{"--expect=0"},
       1,
       "quarn-read: --expect 0: no such variant; use --expect 1 to --expect 6\n"},
      {{"--expect"}, 1, "quarn-read: --expect: names no variant; use --expect 1 to --expect 6\n"},
      {{"-c3"}, 1, "quarn-read: -c3: no such port; use -c1 or -c2\n"},
      {{"-c", "12"}, 1, "quarn-read: -c 12: no such port; use -c1 or -c2\n"},
      {{"-c"}, 1, "quarn-read: -c: names no port; use -c1 or -c2\n"},
      {{"~d"}, 1, "quarn-read: ~d: unknown option; quarn-read --help lists them\n"},
      {{"--json", "x"}, 1, "quarn-read: x: unknown option; quarn-read --help lists them\n"},
  };
  for (const auto& c : cases) {
    LoaderRun run;
    run.program = test_support::reader_path();
    run.args = c.args;
    run.env = {{"QUARN_COM1", missing_port()}};
    LoaderResult r = test_support::run_loader(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  LoaderRun loader;
  loader.program = test_support::loader_path(3);
  loader.args = {"--help"};
  const std::string loader_machine = test_support::run_loader(loader).out;
  for (const char* help : {"-h", "--help", "-?"}) {
    LoaderRun run;
    run.program = test_support::reader_path();
    run.args = {help, "--expect", "9"};
    run.env = {{"QUARN_COM1", missing_port()}};
    LoaderResult r = test_support::run_loader(run);
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(r.out.rfind("Usage: quarn-read [-c1|-c2] [-b] [--expect N] [--json]\n", 0), 0u);
    EXPECT_NE(r.out.find("quarn003 && quarn-read --expect 3"), std::string::npos);
    EXPECT_EQ(r.err, "");
    // The machine's paragraph on its set-up, the loaders' own (with the sensor's EEPROM file).
    const std::size_t at = r.out.find("\n\nThe machine this program runs on");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string machine = r.out.substr(at);
    EXPECT_NE(machine.find("QUARN_COM1_EEPROM, QUARN_COM2_EEPROM"), std::string::npos);
    ASSERT_GE(loader_machine.size(), machine.size());
    EXPECT_EQ(loader_machine.substr(loader_machine.size() - machine.size()), machine);
  }
}

// --version, as the loaders have it, for quarn-read and quarn-sensor: a line and exit code 0,
// without touching a port.
TEST(ReadBackCommandLine, VersionIsOneLine) {
  const struct {
    std::string program, out;
  } cases[] = {
      {test_support::reader_path(), "quarn-read 1.04\n"},
      {test_support::sensor_path(), "quarn-sensor 1.04\n"},
  };
  for (const auto& c : cases) {
    LoaderRun run;
    run.program = c.program;
    run.args = {"--version"};
    run.env = {{"QUARN_COM1", missing_port()}};
    run.record = false;
    LoaderResult r = test_support::run_loader(run);
    EXPECT_EQ(r.exit_code, 0) << c.program;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// A port that cannot be opened ends the read as it ends a load: the same line, exit 1. A
// raw TCP line carries no break, so only -b may use it.
TEST(ReadBackPort, AFaultyPortEndsItAsItEndsALoad) {
  for (const std::string& line : {missing_port(), std::string("socket://127.0.0.1:9")}) {
    LoaderRun run;
    run.env = {{"QUARN_COM1", line}};
    run.record = false;
    run.program = test_support::loader_path(1);
    LoaderResult loader = test_support::run_loader(run);
    run.program = test_support::reader_path();
    LoaderResult reader = test_support::run_loader(run);
    EXPECT_EQ(reader.exit_code, 1) << line;
    EXPECT_EQ(loader.exit_code, 1) << line;
    EXPECT_NE(reader.err, "") << line;
    EXPECT_EQ(reader.err, loader.err) << line;
    EXPECT_EQ(reader.out.find("Establishing"), std::string::npos) << line;
  }
}

// Real time: the sensor program keeps the EEPROM that a load over TCP left for a later read.
TEST_F(ReadBack, OverTcpAgainstTheSensorProgram) {
  {
    auto sensor = test_support::SensorProgram::tcp("default", 0, {"--eeprom", eeprom_});
    LoaderRun run;
    run.program = test_support::loader_path(3);
    run.env = {{"QUARN_COM1", sensor.line()}};
    run.keys = "   n";
    run.record = false;
    LoaderResult loaded = test_support::run_loader(run);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
    sensor.record();
  }
  ASSERT_EQ(eeprom(), eeprom_bytes(variant_image(3), 0x26AB));

  auto sensor = test_support::SensorProgram::tcp("default", 0, {"--eeprom", eeprom_});
  LoaderRun run;
  run.program = test_support::reader_path();
  run.args = {"--expect", "3"};
  run.env = {{"QUARN_COM1", sensor.line()}};
  run.record = false;
  LoaderResult r = test_support::run_loader(run);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_dialogue_before_report(r.out);
  std::size_t at = r.out.find("\n\nSEEPROM image:");
  EXPECT_EQ(r.out.substr(at), report(variant_image(3), 0x26AB, {"variant 3", 3}, 3));
  expect_only_reads(sensor.record());
}

}  // namespace
