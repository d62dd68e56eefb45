// Per sensor, on real time over TCP against quarn-sensor: a load that verifies in its own pass
// (quarn003 ~v) beside the load and the separate check a station ran before it (quarn003,
// then quarn-read --expect 3, with a second break sequence). Prints the wall time of each,
// sensor by sensor, and their ratio.
//
//   bench_verify [SENSORS]   (default 3)
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One program against the sensor; false (with a line) when it did not end as it should.
bool run(const test_support::SensorProgram& sensor, const std::string& program,
         const std::vector<std::string>& args, const std::string& keys) {
  test_support::LoaderRun r;
  r.program = program;
  r.args = args;
  r.env = {{"QUARN_COM1", sensor.line()}};
  r.keys = keys;
  r.record = false;
  test_support::LoaderResult result = test_support::run_loader(r);
  if (result.exit_code != 0) {
    fprintf(stderr, "%s ended with %d: %s\n", program.c_str(), result.exit_code,
            result.err.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int sensors = argc > 1 ? atoi(argv[1]) : 3;
  if (sensors < 1)
    sensors = 1;
  const std::string dir = test_support::temp_dir("bench_verify");
  const std::string loader = test_support::loader_path(3);
  double verified = 0, checked = 0;

  printf("Per sensor, real time over TCP against quarn-sensor (s)\n");
  printf("%-8s %18s %30s %8s\n", "sensor", "quarn003 ~v", "quarn003 && quarn-read -e 3", "ratio");
  for (int i = 1; i <= sensors; ++i) {
    const std::string eeprom = dir + "/eeprom" + std::to_string(i);
    auto one = test_support::SensorProgram::tcp("default", 0, {"--eeprom", eeprom});
    Clock::time_point start = Clock::now();
    if (!run(one, loader, {"~v"}, "   n"))
      return 1;
    double a = seconds_since(start);

    test_support::remove_tree(eeprom);
    auto two =
        test_support::SensorProgram::tcp("default", 0, {"--eeprom", eeprom, "--clients", "2"});
    start = Clock::now();
    if (!run(two, loader, {}, "   n") ||
        !run(two, test_support::reader_path(), {"--expect", "3"}, ""))
      return 1;
    double b = seconds_since(start);
    printf("%-8d %18.2f %30.2f %8.2f\n", i, a, b, b / a);
    verified += a;
    checked += b;
  }
  printf("%-8s %18.2f %30.2f %8.2f\n", "mean", verified / sensors, checked / sensors,
         checked / verified);
  test_support::remove_tree(dir);
  return 0;
}
