/*
 * Runs the loader as a child with a temporary path for the sensor's record, optionally signals it
 * at a chosen output text, and gathers its exit code, output and record once it has ended.
 */
#include "tests/support/loader_run.h"

#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/files.h"

namespace test_support {

LoaderResult run_loader(const LoaderRun& run, int limit_seconds) {
  std::string record = temp_path("record");
  // Empty when the loader writes none.
  unlink(record.c_str());
  Environment env = run.env;
  if (run.record)
    env.emplace_back("QUARN_COM1_RECORD", record);
  std::vector<std::string> argv = {run.program};
  argv.insert(argv.end(), run.args.begin(), run.args.end());

  bool held = !run.stop_after.empty();
  Child loader(argv, env, run.keys, !held);
  // If the text never shows up no signal is sent, and the time limit below still bounds the run.
  if (held && loader.wait_for(run.stop_after))
    loader.signal(run.stop_signal);
  LoaderResult result;
  result.exit_code = loader.finish(limit_seconds * 1000);
  result.out = loader.out();
  result.err = loader.err();
  result.record = read_file(record);
  unlink(record.c_str());
  return result;
}

}  // namespace test_support
