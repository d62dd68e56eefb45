// The BIOS interrupt routines of the host machine.
#ifndef PC_HOST_CPU_BIOS_H
#define PC_HOST_CPU_BIOS_H

#include "pc/machine/machine.h"

namespace pc::host {

// Fills the vector table as the BIOS leaves it: 08h the timer routine (counts the tick,
// serves INT 1Ch, ends the interrupt), 09h-0Fh routines that only end the interrupt, 1Ch
// the empty user tick routine.
void install_bios(pc::machine::Machine& machine);

// The BIOS's own routines, so that tests can tell them from a program's.
void bios_timer_routine();
void bios_user_tick_routine();
void bios_end_of_interrupt_routine();

}  // namespace pc::host

#endif
