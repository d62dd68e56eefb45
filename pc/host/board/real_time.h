// What the boot (boot.cpp, shared by every binding of the host machine) needs of this
// system: the lines on its devices, its machine on real time, a pause, the process number and
// the last words at its end. The Linux binding's are in linux/real_time.cpp; another binding
// supplies its own beside it.
#ifndef PC_HOST_BOARD_REAL_TIME_H
#define PC_HOST_BOARD_REAL_TIME_H

#include "pc/host/cpu/cpu.h"
#include "pc/machine/line.h"
#include "pc/machine/machine.h"

namespace pc::host {

// Whether `line` is a line on a device of this system, which runs on real time only; such a
// line is opened at the program's first access to COM`com` (1 or 2).
bool plug_device(int com, pc::machine::LinePeer* line);
// The machine on real time, with what `setup` plugs in; `lines` are what the environment
// plugged in before any trace wraps them. `traced`: some port's waveform is drawn, which
// happens on the device context only.
Cpu* make_real_time_cpu(const pc::machine::MachineSetup& setup,
                        pc::machine::LinePeer* const lines[2], bool traced);
// Stops the device context of the machine on real time, when one was made; time stands still
// from then on.
void halt_real_time_cpu();
// Lets about a millisecond of real time pass.
void pause_a_millisecond();
// The number the system gives this process (for the pass log's run).
long process_number();
// Runs `hook` at the end of the program (a return from main or exit()), with its exit status.
void at_program_end(void (*hook)(int status, void* unused));

}  // namespace pc::host

#endif
