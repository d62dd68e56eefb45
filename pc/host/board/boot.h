// Starting the machine from its setup in the environment.
#ifndef PC_HOST_BOARD_BOOT_H
#define PC_HOST_BOARD_BOOT_H

#include "pc/host/cpu/cpu.h"

namespace pc::host {

// QUARN_COM1 and QUARN_COM2 choose what is plugged in (lines/registry.h), QUARN_CLOCK the
// clock (`virtual`, or `real`, the default); QUARN_COM1_TRACE and QUARN_COM2_TRACE name files
// that receive a waveform of the line (pc/machine/line_trace.h). A setup that cannot be
// built prints one line and ends the program with exit code 1. At the end of the program
// every line has its last word (LinePeer::on_exit).
void boot_from_environment();

// The machine the pc.h calls run on, booted from the environment at the first call when no
// test has booted one.
inline Cpu& booted_cpu() {
  if (!has_cpu())
    boot_from_environment();
  return cpu();
}

}  // namespace pc::host

#endif
