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

// What the run wrote to its standard output, kept in memory: a fuzz target runs thousands, and
// a file would cost system calls for every key echoed and every end of a run.
std::string console_text;

ssize_t keep_console_text(void*, const char* data, size_t size) {
  console_text.append(data, size);
  return static_cast<ssize_t>(size);
}

}  // namespace

InProcessResult run_in_process(ProgramEntry entry, const std::string& name,
                               const InProcessLoad& load) {
  InProcessResult result;
  // One file holds the keys of every run, written again from its start; a read past them is
  // the end of input, as at a pipe whose writer has gone.
  static int keys = memfd_create("quarn_keys", MFD_CLOEXEC);
  static std::size_t keys_size = 0;
  if (keys < 0 ||
      pwrite(keys, load.keys.data(), load.keys.size(), 0) !=
          static_cast<ssize_t>(load.keys.size()) ||
      lseek(keys, 0, SEEK_SET) != 0)
    return result;
  if (load.keys.size() < keys_size && ftruncate(keys, static_cast<off_t>(load.keys.size())) != 0)
    return result;
  keys_size = load.keys.size();
  // The program writes to stdout, which glibc lets a program point elsewhere: at a stream that
  // keeps the text in memory, for the run. The program's own stdout is unbuffered, as on DOS;
  // what it writes is read only at the end, so this one is buffered.
  static FILE* out = [] {
    FILE* f = fopencookie(nullptr, "w", {nullptr, keep_console_text, nullptr, nullptr});
    static char buffer[1 << 16];
    if (f)
      setvbuf(f, buffer, _IOFBF, sizeof buffer);
    return f;
  }();
  if (!out)
    return result;
  fflush(stdout);
  FILE* saved_stdout = stdout;
  stdout = out;
  console_text.clear();

  pc::machine::MachineSetup setup;
  setup.com[0] = load.com1;
  // One machine for every run, built once and restarted: a fuzz target runs thousands.
  static pc::host::VirtualCpu* machine = nullptr;
  if (machine)
    machine->restart(setup);
  else
    machine = new pc::host::VirtualCpu(setup);
  pc::host::install_cpu(machine);
  pc::host::set_console(keys, out);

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

  fflush(out);
  stdout = saved_stdout;
  // Taken back, not deleted: nothing else installs a machine while the program runs.
  if (pc::host::Cpu* back = pc::host::take_cpu(); back != machine) {
    delete back;
    machine = nullptr;
  }
  pc::host::set_console(STDIN_FILENO, stdout);
  result.out = console_text;
  return result;
}

}  // namespace test_support
