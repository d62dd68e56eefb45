// Runs a loader build to its end as a child process: environment, scripted keys on standard
// input, console output, and the record of the sensor model it ran against.
#ifndef TESTS_SUPPORT_LOADER_RUN_H
#define TESTS_SUPPORT_LOADER_RUN_H

#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct LoaderRun {
  std::string program;                                   // path of the build
  std::vector<std::string> args;                         // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // added to the environment
  std::string keys;                                      // standard input
  bool record = true;                                    // ask the sensor for its record
  // When set, standard input stays open after the keys (a prompt waits instead of reading
  // the end of input), and `stop_signal` is sent once the output holds this text.
  std::string stop_after;
  int stop_signal = 0;
};

struct LoaderResult {
  int exit_code = -1;  // -1: killed by a signal or not finished
  std::string out;     // standard output
  std::string err;     // standard error
  std::string record;  // the sensor's record, empty when none was written
};

// Runs it to the end; a run that has not ended after `limit_seconds` is killed (exit -1).
LoaderResult run_loader(const LoaderRun& run, int limit_seconds = 120);

}  // namespace test_support

#endif
