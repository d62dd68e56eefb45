// Runs the loader's own entry (its main, built under the name quarn_main) in this process
// (program_in_process.h). Each run starts from the state a new process would: the loader's
// public globals are put back to their start values first.
#ifndef TESTS_SUPPORT_LOAD_IN_PROCESS_H
#define TESTS_SUPPORT_LOAD_IN_PROCESS_H

#include "tests/support/program_in_process.h"

namespace test_support {

InProcessResult load_in_process(const InProcessLoad& load);

}  // namespace test_support

#endif
