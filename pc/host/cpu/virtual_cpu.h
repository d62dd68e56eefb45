// The machine on virtual time: one thread, no signals. Every pc call costs a fixed
// microsecond, due events run in time order, and between them the pending interrupts are
// served by calling their routines; idling jumps to the next event. Same inputs, same
// outputs and the same line trace.
//
// Between one event or touch of the machine and the next, nothing in it changes but the
// clock: a step that finds the machine settled (its next event known and later, nothing for
// the processor to take) only moves the clock on, without asking every device again.
#ifndef PC_HOST_CPU_VIRTUAL_CPU_H
#define PC_HOST_CPU_VIRTUAL_CPU_H

#include <functional>

#include "pc/host/cpu/cpu.h"

namespace pc::host {

class VirtualCpu final : public Cpu {
 public:
  static constexpr pc::machine::Nanos kCallCost = 1000;

  explicit VirtualCpu(const pc::machine::MachineSetup& setup);
  ~VirtualCpu() override;
  // The machine as a new one with `setup` would be, at time 0, in the memory of this one:
  // a caller that runs many short programs saves the building of a machine for each.
  void restart(const pc::machine::MachineSetup& setup);

  bool interrupt_flag() const override { return if_; }
  void set_interrupt_flag(bool on) override { if_ = on; }
  void step() override;
  void idle() override;
  std::uint32_t begin_access() override { return 0; }
  void end_access(std::uint32_t token) override;

  pc::machine::Nanos now() const { return clock_.t; }
  // Runs time forward to `t`, serving interrupts while the flag is set. With `done`, stops
  // at the first event after which it holds and returns true.
  void run_to(pc::machine::Nanos t) { run_events(t, nullptr); }
  bool run_to(pc::machine::Nanos t, const std::function<bool()>& done) {
    return run_events(t, done ? &done : nullptr);
  }

 private:
  struct VirtualClock final : pc::machine::Clock {
    pc::machine::Nanos t = 0;
    pc::machine::Nanos now() const override { return t; }
  };
  bool run_events(pc::machine::Nanos t, const std::function<bool()>* done);
  void take_pending();
  static void unsettle(void* cpu) { static_cast<VirtualCpu*>(cpu)->settled_ = false; }

  VirtualClock clock_;
  pc::machine::Machine machine_storage_;
  bool if_ = true;
  // Since the last run of the machine: no event before settled_until_ and no interrupt the
  // PIC presents. Cleared by the machine's waker (a new deadline, a peer to hear from, a
  // receiver read) and by an access after which the PIC presents one.
  bool settled_ = false;
  pc::machine::Nanos settled_until_ = 0;
};

}  // namespace pc::host

#endif
