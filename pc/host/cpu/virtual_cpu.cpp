#include "pc/host/cpu/virtual_cpu.h"

#include "pc/host/cpu/bios.h"

namespace pc::host {

VirtualCpu::VirtualCpu(const pc::machine::MachineSetup& setup)
    : Cpu(&machine_storage_), machine_storage_(clock_, setup) {
  install_bios(machine_storage_);
}

VirtualCpu::~VirtualCpu() = default;

void VirtualCpu::take_pending() {
  while (if_) {
    int vector = machine_storage_.pic().acknowledge();
    if (vector < 0)
      break;
    serve(vector);
  }
}

bool VirtualCpu::run_to(pc::machine::Nanos t, const std::function<bool()>& done) {
  take_pending();
  if (done && done())
    return true;
  for (;;) {
    pc::machine::Nanos next = machine_storage_.next_event();
    if (next > t)
      break;
    if (next > clock_.t)
      clock_.t = next;
    machine_storage_.run_due(clock_.t);
    report_lost_line_events();
    take_pending();
    if (done && done())
      return true;
  }
  if (t > clock_.t)
    clock_.t = t;
  if (void (*hook)() = after_run_)
    hook();
  return false;
}

void VirtualCpu::step() {
  run_to(clock_.t + kCallCost);
}

void VirtualCpu::idle() {
  bool saved = if_;
  if_ = true;
  std::uint64_t before = served();
  step();
  while (served() == before)
    run_to(machine_storage_.next_event());
  if_ = saved;
}

void VirtualCpu::end_access(std::uint32_t) {
  machine_storage_.deliver();
  take_pending();
}

}  // namespace pc::host
