#include "pc/host/cpu/cpu.h"

#include "pc/host/process/boot.h"

namespace pc::host {

namespace {
// Never destroyed: a pc call from a late destructor still finds the machine it ran on.
Cpu* current = nullptr;
}  // namespace

void Cpu::call_interrupt(std::uint8_t number) {
  bool saved = interrupt_flag();
  set_interrupt_flag(false);
  std::uint32_t token = begin_access();
  ISR_VECTOR routine = machine_->vector(number);
  end_access(token);
  ++depth_;
  if (routine)
    routine();
  --depth_;
  set_interrupt_flag(saved);
}

void Cpu::serve(int vector) {
  call_interrupt(static_cast<std::uint8_t>(vector));
  ++served_;
}

Cpu& cpu() {
  if (!current)
    boot_from_environment();
  return *current;
}

void install_cpu(Cpu* cpu) {
  delete current;
  current = cpu;
}

bool has_cpu() {
  return current != nullptr;
}

}  // namespace pc::host
