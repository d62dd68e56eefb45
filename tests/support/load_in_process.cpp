#include "tests/support/load_in_process.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/virtual_cpu.h"
#include "pc/host/process/console.h"
#include "pc/testing/testing.h"
#include "platform/serial.h"
#include "quarn/main.h"

int quarn_main(int argc, char** argv);

namespace test_support {

namespace {

// What a new process finds: zero-initialised storage.
void reset_loader_globals() {
  SEEPROMConfigAvail = 0;
  SEEPROMSetSuccess = 0;
  SEEPROMSetFail = 0;
  GPSHasReset = 0;
  debug_mode = 0;
  SEEPROMErasureOnly = 0;
  DisplayCurrentSEEPROMContents = 0;
  JustForceKOVAMode = 0;
  JamVersionMsg = 0;
  ContinuousToggle = 0;
  SkipBreak = 0;
  TickerTimer = 0;
  SaveVector0x1C = nullptr;
  retcode = 0;
  AwaitingSetAnswer = 0;
  // No port set up yet: a simulated run's break calls then write no port, as in a new process.
  uart_base = 0;
  line_control_register = 0;
}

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

InProcessResult load_in_process(const InProcessLoad& load) {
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

  reset_loader_globals();
  pc::machine::MachineSetup setup;
  setup.com[0] = load.com1;
  pc::host::install_cpu(new pc::host::VirtualCpu(setup));
  pc::host::set_console(keys[0], stdout);

  std::vector<std::string> arg_text = {"quarn001"};
  arg_text.insert(arg_text.end(), load.args.begin(), load.args.end());
  std::vector<char*> argv;
  for (std::string& a : arg_text)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pc::testing::ProgramEnd end = pc::testing::run_program(
      [&] { return quarn_main(static_cast<int>(arg_text.size()), argv.data()); });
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
