// Runs the loader's own entry (its main, built under the name quarn_main) in this process on
// a fresh virtual-time machine, with `com1` plugged into COM1, the keys on standard input and
// the console captured. A run the machine ends from within (pc_exit, a port it has not) ends
// only the run, not the process. Each run starts from the state a new process would: the loader's
// public globals are put back to their start values first.
#ifndef TESTS_SUPPORT_LOAD_IN_PROCESS_H
#define TESTS_SUPPORT_LOAD_IN_PROCESS_H

#include <string>
#include <vector>

#include "pc/machine/line.h"

namespace test_support {

struct InProcessLoad {
  pc::machine::LinePeer* com1 = nullptr;  // not owned; null: nothing plugged in
  std::vector<std::string> args;          // after the program name
  std::string keys;
};

struct InProcessResult {
  int exit_code = -1;
  std::string out;  // everything written to standard output, key echoes included
  // The one line (without its newline) of a failure the machine ended the run with, which the
  // program would have written to standard error; empty if none.
  std::string failure;
};

InProcessResult load_in_process(const InProcessLoad& load);

}  // namespace test_support

#endif
