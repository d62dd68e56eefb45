/*
 * Runs interrupt routines as nested calls and keeps the one installed machine, which they reach
 * through cpu().
 */
#include "pc/host/cpu/cpu.h"

#include "outside/report.h"
namespace pc::host {

Cpu* current_cpu = nullptr;

void Cpu::call_interrupt(std::uint8_t number) {
  bool saved = interrupt_flag();
  set_interrupt_flag(false);
  std::uint32_t token = begin_access();
  ISR_VECTOR routine = machine_->vector(number);
  // Ended before the call, because routines open accesses of their own.
  end_access(token);
  ++depth_;
  if (routine)
    routine();
  --depth_;
  set_interrupt_flag(saved);
}

void Cpu::report_lost_line_events() {
  for (int i = 0; i < 2; ++i) {
    std::size_t lost = machine_->com(i).take_lost_notes();
    if (lost == 0)
      continue;
    outside::reportf(
        "COM%d: the line lost %llu characters or line changes the program sent (the "
        "machine fell behind); the pass in progress may fail",
        i + 1, static_cast<unsigned long long>(lost));
  }
}

void Cpu::serve(int vector) {
  call_interrupt(static_cast<std::uint8_t>(vector));
  // Counted once the routine has returned; an INT through call_interrupt alone is not counted.
  ++served_;
}

void install_cpu(Cpu* cpu) {
  delete current_cpu;
  current_cpu = cpu;
  // Only now: the routines an interrupt runs reach the machine through cpu().
  if (cpu)
    cpu->set_interrupt_flag(true);
}

Cpu* take_cpu() {
  Cpu* taken = current_cpu;
  // Cleared so that a later install_cpu does not delete the caller's machine.
  current_cpu = nullptr;
  return taken;
}

}  // namespace pc::host
