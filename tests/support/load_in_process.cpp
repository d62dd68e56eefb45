#include "tests/support/load_in_process.h"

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
  VerifySEEPROMConfig = 0;
  TickerTimer = 0;
  SaveVector0x1C = nullptr;
  retcode = 0;
  AwaitingSetAnswer = 0;
  // No port set up yet: a simulated run's break calls then write no port, as in a new process.
  uart_base = 0;
  line_control_register = 0;
}

}  // namespace

InProcessResult load_in_process(const InProcessLoad& load) {
  reset_loader_globals();
  return run_in_process(quarn_main, "quarn001", load);
}

}  // namespace test_support
