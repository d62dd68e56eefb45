// Whole runs of the loader builds on virtual time against the sensor model: the console
// transcript byte for byte, the exit code, and what the sensor saw on the wire.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tests/support/cases.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"
#include "tests/support/transcripts.h"

namespace {

using test_support::events_of;
using test_support::loader_path;
using test_support::LoaderCase;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::parse_record;
using test_support::read_file;
using test_support::RecordEvent;
using test_support::wire_summary;

constexpr double kTick = 65536e9 / 1193182;  // one BIOS tick in nanoseconds
// Each machine call costs time on virtual time, so an edge lands a few calls after its tick.
constexpr double kSlack = 100e3;

std::string expected_path(const std::string& name) {
  return std::string(QUARN_EXPECTED_DIR) + "/" + name;
}

bool file_exists(const std::string& path) {
  return std::ifstream(path).good();
}

using Case = LoaderCase;

std::vector<Case> load_cases() {
  return test_support::load_cases(expected_path("cases.txt"));
}

LoaderResult run_case(const Case& c) {
  LoaderRun run;
  run.program = loader_path(c.variant);
  run.args = c.args();
  run.env = {
      {"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor:" + c.scenario}, {"QUARN_COM2", "none"}};
  run.keys = c.keys;
  return run_loader(run);
}

// Every burst of five pulses: each phase one tick period, 36 periods between the bursts, the
// first pulse starting right after a tick.
void expect_break_sequences(const std::vector<RecordEvent>& breaks) {
  ASSERT_EQ(breaks.size() % 15, 0u);
  for (std::size_t pass = 0; pass < breaks.size(); pass += 15) {
    double first = breaks[pass].number("start");
    double after_tick = first - std::floor(first / kTick) * kTick;
    EXPECT_LT(after_tick, kSlack) << "the sequence does not start on a tick";
    for (int i = 0; i < 15; ++i) {
      const RecordEvent& b = breaks[pass + i];
      int burst = i / 5, pulse = i % 5;
      double start = first + (burst * (10 + 36) + pulse * 2) * kTick;
      EXPECT_NEAR(b.number("start"), start, kSlack) << "pulse " << i;
      EXPECT_NEAR(b.number("width"), kTick, kSlack) << "pulse " << i;
    }
  }
}

class Transcript : public testing::TestWithParam<Case> {};

TEST_P(Transcript, MatchesExpectedOutputAndWire) {
  const Case& c = GetParam();
  LoaderResult r = run_case(c);
  std::string expected = read_file(expected_path(c.name + ".out"));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
  EXPECT_TRUE(r.out == expected) << test_support::first_difference(expected, r.out)
                                 << "\nstderr: " << r.err;

  // Without a sensor on the line nothing is recorded.
  if (!file_exists(expected_path(c.name + ".wire")))
    return;
  std::vector<RecordEvent> record = parse_record(r.record);
  EXPECT_EQ(wire_summary(record), read_file(expected_path(c.name + ".wire")));
  expect_break_sequences(events_of(record, "break"));
}

INSTANTIATE_TEST_SUITE_P(Loader, Transcript, testing::ValuesIn(load_cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The jammed version request leaves right after the break sequence: 102 periods after the
// first pulse began.
TEST(Wire, BreakSequenceLasts102Periods) {
  Case c;
  c.scenario = "default";
  c.keys = "   n";
  c.arguments = "~j";
  std::vector<RecordEvent> record = parse_record(run_case(c).record);
  std::vector<RecordEvent> breaks = events_of(record, "break");
  std::vector<RecordEvent> frames = events_of(record, "frame");
  ASSERT_EQ(breaks.size(), 15u);
  ASSERT_GE(frames.size(), 2u);
  const RecordEvent& jam = frames[1];
  EXPECT_EQ(jam.number("id"), 0x1f);
  double char_time = 11e9 / 9600;
  double jam_start = jam.t - jam.number("wire") * char_time;
  EXPECT_NEAR(jam_start, breaks[0].number("start") + 102 * kTick, kSlack);
  EXPECT_LT(frames[0].t, breaks[0].number("start")) << "the first request comes first";
}

// A port the machine has not (the command line takes any number) is refused at the port's
// set-up, before the first prompt: one line on standard error, exit code 1, nothing on the
// line of either port.
TEST(Ports, APortTheMachineHasNotIsRefusedBeforeThePrompts) {
  const std::string banner_end = "(SysGen:  May 28 1996 - 14:11:09)\n";
  const struct {
    std::vector<std::string> args;
    const char* com;
  } cases[] = {{{"-c3"}, "COM3"}, {{"-c0"}, "COM0"},     {{"-c-1"}, "COM-1"},     {{"-cx"}, "COM0"},
               {{"-c"}, "COM0"},  {{"-c", "4"}, "COM4"}, {{"-c2", "-c9"}, "COM9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    LoaderRun run;
    run.program = loader_path(1);
    run.args = c.args;
    run.env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}, {"QUARN_COM2", "none"}};
    run.keys = "   n";
    LoaderResult r = run_loader(run);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string(c.com) +
                         ": this machine has no such serial port; it has COM1 and COM2\n");
    ASSERT_GE(r.out.size(), banner_end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - banner_end.size()), banner_end)
        << "the banner is all the console shows";
    EXPECT_EQ(wire_summary(parse_record(r.record)), "frames\nbreaks 0\nstored\nport untouched\n");
  }
}

// A stop from outside at a prompt gives the port and the tick back and ends with the code
// the machine asks for: 2 for a console break (SIGINT), 1 for a termination.
TEST(Stop, AtPromptShutsDownWithTheCodeAsked) {
  const std::string accepted = read_file(expected_path("accepted.out"));
  const std::string at =
      "Connect the GPS Sensor to COM 1\nPress ESC to exit, or any key when you "
      "are ready to continue.";
  ASSERT_NE(accepted.find(at), std::string::npos);
  const std::string shown = accepted.substr(0, accepted.find(at) + at.size());
  for (auto stop : {std::make_pair(SIGINT, 2), std::make_pair(SIGTERM, 1)}) {
    SCOPED_TRACE(stop.first);
    LoaderRun run;
    run.program = loader_path(1);
    run.env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}, {"QUARN_COM2", "none"}};
    run.keys = " ";
    run.stop_after = shown;
    run.stop_signal = stop.first;
    LoaderResult r = run_loader(run);
    EXPECT_EQ(r.exit_code, stop.second) << r.err;
    EXPECT_EQ(r.out, shown + "\n");
    std::vector<RecordEvent> modem = events_of(parse_record(r.record), "modem");
    ASSERT_FALSE(modem.empty());
    EXPECT_EQ(modem.back().field["dtr"], "0") << "the port was not given back";
  }
}

// Stopped while it waits for the sensor's answer to the set packet, the sensor's state is
// unknown, and the program says so. On real time, so that the stop can land in the wait.
TEST(Stop, DuringAnswerWaitTellsStateIndeterminate) {
  const std::string waiting = "Please wait for GPS response.";
  const std::string no_answer = read_file(expected_path("no_answer.out"));
  ASSERT_NE(no_answer.find(waiting), std::string::npos);
  const std::string shown = no_answer.substr(0, no_answer.find(waiting) + waiting.size());
  LoaderRun run;
  run.program = loader_path(1);
  run.env = {{"QUARN_COM1", "sensor:no-answer"}, {"QUARN_COM2", "none"}};
  run.keys = "   ";
  run.stop_after = shown;
  run.stop_signal = SIGTERM;
  LoaderResult r = run_loader(run);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  ASSERT_EQ(r.out.substr(0, shown.size()), shown);
  std::string rest = r.out.substr(shown.size());
  rest.erase(0, rest.find_first_not_of('.'));
  EXPECT_EQ(rest, "\n       GPS state indeterminate\n\n");
}

// On real time the host may stop the whole process for longer than the receive routine may
// be late (its processors taken away, a debugger, a loaded machine). The sensor model stops
// with it, as the wire would if it were in the machine: the characters it sends meanwhile
// must all reach the program, not overrun one another once the process goes on.
TEST(Stall, AProcessStoppedAgainAndAgainStillLoads) {
  const std::string dir = test_support::temp_dir("stall");
  ASSERT_FALSE(dir.empty());
  test_support::Child loader({loader_path(1), "-b"},
                             {{"QUARN_COM1", "sensor:binary"},
                              {"QUARN_COM2", "none"},
                              {"QUARN_COM1_RECORD", dir + "/record.txt"}},
                             "   n", true);
  // Stopped for 40 ms in every 45, twice the machine's grace for a late receive routine.
  for (int i = 0; i < 2000 && !loader.ended_within(5); ++i) {
    loader.signal(SIGSTOP);
    usleep(40000);
    loader.signal(SIGCONT);
  }
  EXPECT_EQ(loader.finish(), 0) << loader.out() << loader.err();
  EXPECT_NE(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();
  EXPECT_EQ(events_of(parse_record(read_file(dir + "/record.txt")), "image").size(), 1u);
  test_support::remove_tree(dir);
}

}  // namespace
