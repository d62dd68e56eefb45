// The loaders QUARN00N.EXE in DOSBox against the standalone sensor program, run with the
// cases of the Linux end-to-end tests: the console output must be the Linux build's expected
// transcript (CR LF aside, progress dots within the spread of real time), and the sensor
// must have seen the frames and break pulses that the Linux build sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cases.h"
#include "tests/support/dosbox_run.h"
#include "tests/support/files.h"

namespace {

using test_support::DosResult;
using test_support::load_cases;
using test_support::LoaderCase;
using test_support::read_file;
using test_support::run_in_dosbox;

bool find_case(const std::string& name, LoaderCase* c) {
  for (const LoaderCase& each : load_cases(std::string(QUARN_EXPECTED_DIR) + "/cases.txt")) {
    if (each.name == name) {
      *c = each;
      return true;
    }
  }
  return false;
}

std::string without_cr_before_lf(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
      continue;
    out += s[i];
  }
  return out;
}

// The text cut at every run of dots: the pieces between the runs, and the runs' lengths.
struct DotRuns {
  std::vector<std::string> text;
  std::vector<int> dots;
};

DotRuns dot_runs(const std::string& s) {
  DotRuns r;
  r.text.emplace_back();
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '.') {
      r.text.back() += s[i++];
      continue;
    }
    int n = 0;
    while (i < s.size() && s[i] == '.')
      ++n, ++i;
    r.dots.push_back(n);
    r.text.emplace_back();
  }
  return r;
}

// Dots count ticks; on real time a wait's dots can come out a tick either side of the
// virtual-time transcript (a report lands just before or after a tick), twice at most.
constexpr int kDotSpread = 2;

bool same_but_dots(const std::string& actual, const std::string& expected) {
  DotRuns a = dot_runs(actual), e = dot_runs(expected);
  if (a.text != e.text)
    return false;
  for (std::size_t i = 0; i < a.dots.size(); ++i) {
    if (std::abs(a.dots[i] - e.dots[i]) > kDotSpread)
      return false;
  }
  return true;
}

// "id=0x8e" style field of a record line.
std::string field(const std::string& line, const std::string& key) {
  std::string::size_type at = line.find(" " + key + "=");
  if (at == std::string::npos)
    return "";
  at += key.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

// What the sensor's record shows of the wire.
struct Wire {
  // The frames received (id:bytes on the wire), the number of break pulses and the images
  // stored (by checksum, or "erased"), in the form of the first three lines of the expected
  // .wire files. The line format is not carried over DOSBox's nullmodem, so the .wire
  // file's port line is not.
  std::string summary;
  // The bursts as the sensor grouped the pulses: "pulses/counted" each.
  std::string bursts;
  std::vector<double> widths_ms;
};

Wire wire_of(const std::string& record) {
  Wire w;
  std::string frames = "frames";
  std::string stored = "stored";
  int breaks = 0;
  std::istringstream lines(record);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string t, kind;
    words >> t >> kind;
    if (kind == "frame") {
      char item[32];
      std::snprintf(item, sizeof item, " %02lx:%s",
                    std::strtol(field(line, "id").c_str(), nullptr, 0),
                    field(line, "wire").c_str());
      frames += item;
    } else if (kind == "break") {
      ++breaks;
      w.widths_ms.push_back(std::strtod(field(line, "width").c_str(), nullptr) / 1e6);
    } else if (kind == "image") {
      stored +=
          " " + (field(line, "erased") == "1" ? std::string("erased") : field(line, "checksum"));
    } else if (kind == "burst") {
      w.bursts +=
          (w.bursts.empty() ? "" : " ") + field(line, "pulses") + "/" + field(line, "counted");
    }
  }
  w.summary = frames + "\nbreaks " + std::to_string(breaks) + "\n" + stored + "\n";
  return w;
}

std::string first_lines(const std::string& text, int n) {
  std::string::size_type at = 0;
  for (int i = 0; i < n && at != std::string::npos; ++i) {
    at = text.find('\n', at);
    if (at != std::string::npos)
      ++at;
  }
  return text.substr(0, at);
}

std::string loader_program(int variant) {
  return std::string(QUARN_DOS_BUILD) + "/quarn/QUARN00" + std::to_string(variant) + ".EXE";
}

std::string expected_file(const std::string& name) {
  return read_file(std::string(QUARN_EXPECTED_DIR) + "/" + name);
}

// The DOS run `r` of case `c` against the Linux build's transcript `expected` and wire.
void expect_as_on_linux(const LoaderCase& c, const DosResult& r, const std::string& expected) {
  EXPECT_EQ(r.exit_code, c.exit_code);
  std::string actual = without_cr_before_lf(r.output);
  EXPECT_TRUE(same_but_dots(actual, expected)) << "DOS:\n" << actual << "\nLinux:\n" << expected;

  // Cases that the Linux tests run without a sensor record have no .wire file.
  std::string expected_wire = first_lines(expected_file(c.name + ".wire"), 3);
  Wire w = wire_of(r.record);
  if (!expected_wire.empty()) {
    EXPECT_EQ(w.summary, expected_wire) << "sensor record:\n" << r.record;
  }
  // The loader's break sequence is three bursts of five pulses, each long enough to count.
  if (w.widths_ms.size() == 15) {
    EXPECT_EQ(w.bursts, "5/5 5/5 5/5") << "sensor record:\n" << r.record;
  }
  if (!w.widths_ms.empty()) {
    double lo = w.widths_ms[0], hi = w.widths_ms[0], sum = 0;
    for (double width : w.widths_ms)
      lo = std::min(lo, width), hi = std::max(hi, width), sum += width;
    std::cout << "break widths under DOSBox: " << w.widths_ms.size() << " pulses, " << lo << " to "
              << hi << " ms, mean " << sum / w.widths_ms.size() << " ms\n";
  }
}

class DosLoader : public testing::TestWithParam<const char*> {};

TEST_P(DosLoader, PrintsAndSendsWhatTheLinuxBuildDoes) {
  LoaderCase c;
  ASSERT_TRUE(find_case(GetParam(), &c)) << "no case " << GetParam() << " in cases.txt";
  DosResult r = run_in_dosbox({loader_program(c.variant), c.arguments, c.keys, c.scenario, 1});
  ASSERT_TRUE(r.ran) << r.error;
  expect_as_on_linux(c, r, expected_file(c.name + ".out"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DosLoader,
                         testing::Values("accepted_v1", "accepted_v6", "accepted", "rejected",
                                         "no_answer", "no_sensor", "esc_connect", "help",
                                         "two_loads", "skip_break_jam", "erase", "verify",
                                         "verify_stores_wrong", "verify_no_read"));

// The second UART (2F8h, IRQ 3, vector 0Bh of DOSBox's PC): the same load as on COM1, the
// connect prompt aside.
TEST(DosLoaderOnCom2, LoadsAsOnCom1) {
  LoaderCase c;
  ASSERT_TRUE(find_case("accepted", &c));
  c.arguments = "-c2";
  DosResult r = run_in_dosbox({loader_program(c.variant), c.arguments, c.keys, c.scenario, 2});
  ASSERT_TRUE(r.ran) << r.error;
  std::string expected = expected_file("accepted.out");
  std::string::size_type at = expected.find("COM 1");
  ASSERT_NE(at, std::string::npos);
  expect_as_on_linux(c, r, expected.replace(at, 5, "COM 2"));
}

}  // namespace
