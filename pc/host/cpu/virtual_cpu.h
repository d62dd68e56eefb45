// The machine on virtual time: one thread, no signals. Every pc call costs a fixed
// microsecond, due events run in time order, and between them the pending interrupts are
// served by calling their routines; idling jumps to the next event. Same inputs, same
// outputs and the same line trace.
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

  bool interrupt_flag() const override { return if_; }
  void set_interrupt_flag(bool on) override { if_ = on; }
  void step() override;
  void idle() override;
  std::uint32_t begin_access() override { return 0; }
  void end_access(std::uint32_t token) override;

  pc::machine::Nanos now() const { return clock_.t; }
  // Runs time forward to `t`, serving interrupts while the flag is set. With `done`, stops
  // at the first event after which it holds and returns true.
  bool run_to(pc::machine::Nanos t, const std::function<bool()>& done = nullptr);

 private:
  struct VirtualClock final : pc::machine::Clock {
    pc::machine::Nanos t = 0;
    pc::machine::Nanos now() const override { return t; }
  };
  void take_pending();

  VirtualClock clock_;
  pc::machine::Machine machine_storage_;
  bool if_ = true;
};

}  // namespace pc::host

#endif
