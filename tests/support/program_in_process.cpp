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

// What the run wrote to `fd` from its start to where it is now.
std::string read_written(int fd) {
  off_t size = lseek(fd, 0, SEEK_CUR);
  std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = pread(fd, &text[got], text.size() - got, static_cast<off_t>(got));
    if (n <= 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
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
  // One file for the console of every run, written again from its start: a new one would
  // cost its pages anew each time.
  static int out = memfd_create("quarn_console", 0);
  lseek(out, 0, SEEK_SET);
  fflush(stdout);
  int saved_stdout = dup(1);
  dup2(out, 1);
  // The program's stdout is unbuffered, as on DOS, which costs a write for every character;
  // what it writes is read only at the end, so it is buffered for the run.
  static char console_buffer[1 << 16];
  setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);

  pc::machine::MachineSetup setup;
  setup.com[0] = load.com1;
  // One machine for every run, built once and restarted: a fuzz target runs thousands.
  static pc::host::VirtualCpu* machine = nullptr;
  if (machine)
    machine->restart(setup);
  else
    machine = new pc::host::VirtualCpu(setup);
  pc::host::install_cpu(machine);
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
  setvbuf(stdout, nullptr, _IONBF, 0);
  // Taken back, not deleted: nothing else installs a machine while the program runs.
  if (pc::host::Cpu* back = pc::host::take_cpu(); back != machine) {
    delete back;
    machine = nullptr;
  }
  pc::host::set_console(STDIN_FILENO, stdout);
  dup2(saved_stdout, 1);
  close(saved_stdout);
  close(keys[0]);
  result.out = read_written(out);
  return result;
}

}  // namespace test_support
