// Lines whose device is opened at the program's first access to their UART (a BIOS serial
// initialisation or a port access), so that a run that never uses a port never takes it.
#ifndef PC_HOST_BOARD_FIRST_ACCESS_H
#define PC_HOST_BOARD_FIRST_ACCESS_H

#include <cstdint>

#include "pc/host/cpu/cpu.h"
#include "pc/host/lines/opening.h"

namespace pc::host {

// `line` is plugged into COM`com` (1 or 2) and waits for the first access.
void open_at_first_access(int com, OpenedAtFirstAccess* line);
// The program will hold breaks on its serial port (pc_serial_break_needed, before the first
// access): the lines are opened with that.
void need_breaks();
// Before an access to I/O `port` or a BIOS serial initialisation of `bios_port` (0 COM1,
// 1 COM2), on the main line. A device that cannot be opened, or a BIOS port the machine has
// not, ends the program: one line on standard error, exit code 1.
void before_port_access(Cpu& cpu, std::uint16_t port);
void before_bios_serial_init(Cpu& cpu, std::uint16_t bios_port);

}  // namespace pc::host

#endif
