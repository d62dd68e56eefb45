// Runs one DOS program in DOSBox, headless: keys from a redirected standard input, the
// console output into a file, and, when asked, the standalone sensor program on COM1 or
// COM2 over DOSBox's nullmodem TCP line.
#ifndef TESTS_SUPPORT_DOSBOX_RUN_H
#define TESTS_SUPPORT_DOSBOX_RUN_H

#include <string>
#include <vector>

namespace test_support {

struct DosRun {
  std::string program;    // the .EXE on the host; copied into drive C: under its own name
  std::string arguments;  // the DOS command tail
  std::string keys;       // the bytes of standard input
  std::string scenario;   // sensor scenario; empty: no sensor
  int com = 1;            // the port the sensor is plugged into, 1 or 2
  std::vector<std::string> sensor_args = {};  // more options for the sensor program (--eeprom FILE)
};

struct DosResult {
  bool ran = false;               // DOSBox ended by itself and the program's output was there
  std::string error;              // why not, with DOSBox's log
  std::string output;             // the console output, as the program wrote it (CR LF)
  int exit_code = -1;             // 0 to 3 as the batch file saw it; 4 for anything above
  std::string record;             // the sensor's record
  double dosbox_seconds = 0;      // how long DOSBox ran
  double dosbox_cpu_seconds = 0;  // and the processor time it took
};

DosResult run_in_dosbox(const DosRun& run);

}  // namespace test_support

#endif
