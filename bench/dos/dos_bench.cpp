// Figures of the DOS programs: the size of each QUARN00N.EXE and the memory it asks DOS for,
// then a few accepted loads of QUARN001.EXE in DOSBox against the sensor program, each with
// DOSBox's run time and processor time and the widths of the break pulses as the sensor saw
// them; last, how far the break phases (pulses and the gaps between them) lie off the tick,
// for the DOS build in DOSBox beside the Linux build over TCP against the same sensor
// program. Prints; asserts nothing.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/machine/line.h"
#include "tests/support/child.h"
#include "tests/support/dosbox_run.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

constexpr int kLoads = 3;
constexpr double kTickMs = static_cast<double>(pc::machine::kTickNanos) / 1e6;

// Sorted deviations of the break phases from the tick, in milliseconds.
struct Phases {
  std::vector<double> off;
  void add(const std::string& record) {
    for (double p : test_support::break_phases_ms(record))
      off.push_back(std::fabs(p - kTickMs));
    std::sort(off.begin(), off.end());
  }
  double at(double fraction) const {
    if (off.empty())
      return NAN;
    std::size_t i = static_cast<std::size_t>(fraction * static_cast<double>(off.size()));
    return off[std::min(i, off.size() - 1)];
  }
  long over(double ms) const {
    return static_cast<long>(off.end() - std::upper_bound(off.begin(), off.end(), ms));
  }
};

void print_phases(const Phases& dos, const Phases& linux_build) {
  std::printf("break phases off the tick (%.4f ms): %18s %18s\n", kTickMs, "DOS in DOSBox",
              "Linux over TCP");
  std::printf("  %-36s %18zu %18zu\n", "phases", dos.off.size(), linux_build.off.size());
  const struct {
    const char* name;
    double fraction;
  } rows[] = {{"median", 0.5}, {"99th percentile", 0.99}, {"largest", 1.0}};
  for (const auto& r : rows)
    std::printf("  %-36s %15.3f ms %15.3f ms\n", r.name, dos.at(r.fraction),
                linux_build.at(r.fraction));
  std::printf("  %-36s %18ld %18ld\n", "more than 1 ms off", dos.over(1.0), linux_build.over(1.0));
}

// The MZ header: bytes in the file, and the paragraphs of memory wanted beyond the image.
void print_size(int variant) {
  std::string name = "QUARN00" + std::to_string(variant) + ".EXE";
  std::string image = test_support::read_file(std::string(QUARN_DOS_BUILD) + "/quarn/" + name);
  if (image.size() < 32) {
    std::printf("%s: missing\n", name.c_str());
    return;
  }
  auto word = [&](int at) {
    return static_cast<unsigned>(static_cast<unsigned char>(image[at]) |
                                 static_cast<unsigned char>(image[at + 1]) << 8);
  };
  unsigned load = static_cast<unsigned>(image.size()) - 16 * word(8);
  unsigned memory = 256 + (load + 15) / 16 * 16 + 16 * word(10);
  std::printf("%s: %zu bytes, %u bytes of memory with the PSP\n", name.c_str(), image.size(),
              memory);
}

std::vector<double> break_widths_ms(const std::string& record) {
  std::vector<double> widths;
  for (const test_support::RecordEvent& e : test_support::parse_record(record, "break")) {
    if (e.number("width") >= 0)
      widths.push_back(static_cast<double>(e.number("width")) / 1e6);
  }
  return widths;
}

}  // namespace

int main() {
  for (int variant = 1; variant <= 6; ++variant)
    print_size(variant);
  Phases dos, linux_build;
  for (int i = 0; i < kLoads; ++i) {
    test_support::DosResult r = test_support::run_in_dosbox(
        {std::string(QUARN_DOS_BUILD) + "/quarn/QUARN001.EXE", "", "   n", "default", 1});
    if (!r.ran) {
      std::printf("load %d: %s\n", i + 1, r.error.c_str());
      continue;
    }
    dos.add(r.record);
    std::vector<double> w = break_widths_ms(r.record);
    double sum = 0;
    for (double x : w)
      sum += x;
    std::printf(
        "load %d: exit %d, DOSBox %.2f s, processor %.2f s; %zu break pulses %.1f to %.1f ms, "
        "mean %.2f ms\n",
        i + 1, r.exit_code, r.dosbox_seconds, r.dosbox_cpu_seconds, w.size(),
        w.empty() ? 0 : *std::min_element(w.begin(), w.end()),
        w.empty() ? 0 : *std::max_element(w.begin(), w.end()), w.empty() ? 0 : sum / w.size());
  }
  for (int i = 0; i < kLoads; ++i) {
    test_support::SensorProgram sensor = test_support::SensorProgram::tcp("default");
    test_support::Child loader({test_support::loader_path(1)}, {{"QUARN_COM1", sensor.line()}},
                               "   n", true);
    loader.finish();
    linux_build.add(sensor.record());
  }
  print_phases(dos, linux_build);
  return 0;
}
