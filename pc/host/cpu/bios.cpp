/*
 * Default interrupt routines that touch the machine only in short, separate accesses, so that none
 * is open when the timer routine calls the user's vector.
 */
#include "pc/host/cpu/bios.h"

#include "pc/host/cpu/cpu.h"

namespace pc::host {

namespace {

constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr std::uint8_t kUserTickVector = 0x1C;

void end_of_interrupt(Cpu& c) {
  std::uint32_t token = c.begin_access();
  c.machine().pic().write(pc::machine::Pic::kCommandPort, kNonSpecificEoi);
  c.end_access(token);
}

}  // namespace

void bios_timer_routine() {
  Cpu& c = cpu();
  std::uint32_t token = c.begin_access();
  c.machine().count_tick();
  c.end_access(token);
  // The end of interrupt comes only after the user's routine returns, so until then the PIC holds
  // back IRQ0 and lower priorities, even if that routine sets the interrupt flag.
  c.call_interrupt(kUserTickVector);
  end_of_interrupt(c);
}

void bios_user_tick_routine() {}

void bios_end_of_interrupt_routine() {
  end_of_interrupt(cpu());
}

void install_bios(pc::machine::Machine& machine) {
  machine.set_vector(pc::machine::Pic::kVectorBase, &bios_timer_routine);
  for (int irq = 1; irq < 8; ++irq) {
    machine.set_vector(static_cast<std::uint8_t>(pc::machine::Pic::kVectorBase + irq),
                       &bios_end_of_interrupt_routine);
  }
  machine.set_vector(kUserTickVector, &bios_user_tick_routine);
}

}  // namespace pc::host
