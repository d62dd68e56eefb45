/*
 * Builds the CPU that runs on real time under Linux and gives the board its process calls.
 * plug_device sorts a line by its type, make_real_time_cpu collects the FdLine ones for the new
 * RealCpu, and the pointer it keeps lets halt_real_time_cpu stop that CPU at program end.
 */
#include "pc/host/board/real_time.h"

#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "pc/host/board/first_access.h"
#include "pc/host/cpu/linux/real_cpu.h"
#include "pc/host/lines/linux/device_line.h"
#include "pc/host/lines/linux/fd_line.h"

namespace pc::host {

namespace {

// Null on virtual time, where shut_down still calls halt_real_time_cpu, which then does nothing.
RealCpu* real_cpu = nullptr;

}  // namespace

bool plug_device(int com, pc::machine::LinePeer* line) {
  if (DeviceLine* device = dynamic_cast<DeviceLine*>(line))
    open_at_first_access(com, device);
  return dynamic_cast<FdLine*>(line) != nullptr;
}

Cpu* make_real_time_cpu(const pc::machine::MachineSetup& setup,
                        pc::machine::LinePeer* const lines[2], bool traced) {
  std::vector<FdLine*> fd_lines;
  for (int i = 0; i < 2; ++i) {
    if (FdLine* fd = dynamic_cast<FdLine*>(lines[i]))
      fd_lines.push_back(fd);
  }
  // A traced line's waveform is drawn and written on the device thread only.
  real_cpu = new RealCpu(setup, fd_lines, !traced);
  return real_cpu;
}

void halt_real_time_cpu() {
  if (real_cpu)
    real_cpu->halt();
}

void pause_a_millisecond() {
  usleep(1000);
}

long process_number() {
  return static_cast<long>(getpid());
}

void at_program_end(void (*hook)(int status, void* unused)) {
  ::on_exit(hook, nullptr);
}

}  // namespace pc::host
