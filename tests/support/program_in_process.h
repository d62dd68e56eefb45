// Runs a program's own entry (its main, built under another name) in this process on a fresh
// virtual-time machine, with `com1` plugged into COM1, the keys on standard input and the
// console captured. A run the machine ends from within (pc_exit, a port it has not) ends only
// the run, not the process. The program's globals keep what an earlier run left: a caller
// that runs one program twice puts them back first (load_in_process.h does for the loader).
#ifndef TESTS_SUPPORT_PROGRAM_IN_PROCESS_H
#define TESTS_SUPPORT_PROGRAM_IN_PROCESS_H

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

using ProgramEntry = int (*)(int argc, char** argv);

InProcessResult run_in_process(ProgramEntry entry, const std::string& name,
                               const InProcessLoad& load);

}  // namespace test_support

#endif
