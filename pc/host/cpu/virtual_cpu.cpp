/*
 * Runs the machine on a clock that moves only when the program makes a call, idles or is run
 * forward. Time advances from event to event, with pending interrupts served between them, and a
 * step that finds nothing due before its new time just moves the clock.
 */
#include "pc/host/cpu/virtual_cpu.h"

#include <new>

#include "pc/host/cpu/bios.h"

namespace pc::host {

VirtualCpu::VirtualCpu(const pc::machine::MachineSetup& setup)
    : Cpu(&machine_storage_), machine_storage_(clock_, setup) {
  install_bios(machine_storage_);
  machine_storage_.set_waker(&VirtualCpu::unsettle, this);
}

VirtualCpu::~VirtualCpu() = default;

void VirtualCpu::restart(const pc::machine::MachineSetup& setup) {
  // Time 0 first: the new machine plugs its peers in, and they read the clock then.
  clock_.t = 0;
  // Rebuilding in place keeps the address, so the machine pointer given to Cpu stays valid.
  machine_storage_.~Machine();
  new (&machine_storage_) pc::machine::Machine(clock_, setup);
  if_ = true;
  settled_ = false;
  settled_until_ = 0;
  restart_processor();
  install_bios(machine_storage_);
  machine_storage_.set_waker(&VirtualCpu::unsettle, this);
}

void VirtualCpu::take_pending() {
  while (if_ && machine_storage_.pic().pending() >= 0)
    serve(machine_storage_.pic().acknowledge());
}

bool VirtualCpu::run_events(pc::machine::Nanos t, const std::function<bool()>* done) {
  take_pending();
  if (done && (*done)())
    return true;
  for (;;) {
    pc::machine::Nanos next = machine_storage_.next_event();
    if (next > t) {
      settled_ = machine_storage_.pic().pending() < 0;
      settled_until_ = next;
      break;
    }
    // An event already overdue runs at the current time; the clock never goes back here.
    if (next > clock_.t)
      clock_.t = next;
    settled_ = false;
    machine_storage_.run_due(clock_.t);
    report_lost_line_events();
    take_pending();
    if (done && (*done)())
      return true;
  }
  if (t > clock_.t)
    clock_.t = t;
  if (void (*hook)() = after_run_)
    hook();
  return false;
}

// With the clock at 5000 and settled_until_ at 5800, t is 6000, so the event runs at 5800 before
// the clock reaches 6000. Had settled_until_ been 7000, only the clock would move.
void VirtualCpu::step() {
  pc::machine::Nanos t = clock_.t + kCallCost;
  if (!settled_ || t >= settled_until_) {
    run_to(t);
    return;
  }
  clock_.t = t;
  if (void (*hook)() = after_run_)
    hook();
}

// Turns the flag on for the wait, since the loop ends only when an interrupt has been served, then
// restores the caller's setting.
void VirtualCpu::idle() {
  bool saved = if_;
  if_ = true;
  std::uint64_t before = served();
  step();
  // Settled, the next event is known already.
  while (served() == before)
    run_to(settled_ ? settled_until_ : machine_storage_.next_event());
  if_ = saved;
}

void VirtualCpu::end_access(std::uint32_t) {
  machine_storage_.deliver();
  take_pending();
  if (machine_storage_.pic().pending() >= 0)
    settled_ = false;
}

}  // namespace pc::host
