/*
 * Keeps one waiting line per serial port and opens it once, when the main line first touches one
 * of that port's eight registers or asks the BIOS to set it up. need_breaks has to come before
 * that access, because its flag is read only at the opening.
 */
#include "pc/host/board/first_access.h"

#include <string>

#include "pc/host/process/stop.h"

namespace pc::host {

namespace {

OpenedAtFirstAccess* waiting[2] = {nullptr, nullptr};
bool breaks = false;

void open_now(Cpu& cpu, int index) {
  OpenedAtFirstAccess* line = waiting[index];
  // An access from an interrupt routine (depth not 0) opens nothing; the line stays waiting.
  if (!line || cpu.depth() != 0)
    return;
  waiting[index] = nullptr;
  std::string error;
  std::uint32_t token = cpu.begin_access();
  bool ok = line->open_at_first_access(breaks, &error);
  cpu.end_access(token);
  if (!ok)
    fatal(error);
}

}  // namespace

void need_breaks() {
  breaks = true;
}

void open_at_first_access(int com, OpenedAtFirstAccess* line) {
  waiting[com - 1] = line;
}

void before_port_access(Cpu& cpu, std::uint16_t port) {
  for (int i = 0; i < 2; ++i) {
    if (waiting[i] && port >= pc::machine::Machine::kComBase[i] &&
        port < pc::machine::Machine::kComBase[i] + 8)
      open_now(cpu, i);
  }
}

void before_bios_serial_init(Cpu& cpu, std::uint16_t bios_port) {
  if (bios_port < 2) {
    open_now(cpu, bios_port);
    return;
  }
  // DX counts from 0 for COM1; a program's port 0 or -1 arrives as 0xFFFF or 0xFFFE.
  int com = static_cast<std::int16_t>(bios_port) + 1;
  fatal("COM" + std::to_string(com) +
        ": this machine has no such serial port; it has COM1 and COM2");
}

}  // namespace pc::host
