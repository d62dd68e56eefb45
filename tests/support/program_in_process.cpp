#include "tests/support/program_in_process.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/virtual_cpu.h"
#include "pc/host/process/console.h"
#include "pc/testing/testing.h"

namespace test_support {

namespace {

std::string read_all(int fd) {
  std::string text;
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

InProcessResult run_in_process(ProgramEntry entry, const std::string& name,
                               const InProcessLoad& load) {
  InProcessResult result;
  int keys[2];
  if (pipe(keys) != 0)
    return result;
  // A pipe holds far more than any script of keys.
  if (write(keys[1], load.keys.data(), load.keys.size()) != static_cast<ssize_t>(load.keys.size()))
    return result;
  close(keys[1]);
  int out = memfd_create("quarn_console", 0);
  fflush(stdout);
  int saved_stdout = dup(1);
  dup2(out, 1);

  pc::machine::MachineSetup setup;
  setup.com[0] = load.com1;
  pc::host::install_cpu(new pc::host::VirtualCpu(setup));
  pc::host::set_console(keys[0], stdout);

  std::vector<std::string> arg_text = {name};
  arg_text.insert(arg_text.end(), load.args.begin(), load.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_text)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pc::testing::ProgramEnd end = pc::testing::run_program(
      [&] { return entry(static_cast<int>(arg_text.size()), argv.data()); });
  result.exit_code = end.exit_code;
  result.failure = end.failure;

  fflush(stdout);
  pc::host::install_cpu(nullptr);
  pc::host::set_console(STDIN_FILENO, stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  close(keys[0]);
  result.out = read_all(out);
  close(out);
  return result;
}

}  // namespace test_support
