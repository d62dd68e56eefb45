// What the processors on real time share, whatever the system: when an interrupt the PIC
// presents is held and when it is taken, how long a received character may wait, and the
// outline of a touch of the machine and of taking held interrupts.
//
// The interrupt flag is a word, as a processor's own flag is a bit its interrupt logic
// reads, so masking costs no system call. An interrupt that comes while the flag is clear,
// or while the processor is inside a touch of the machine (which holds the machine lock), is
// only noted as held; it is taken when the flag is set or the outermost touch ends. Held may
// be noted by a signal handler on the processor or by another thread: every operation here
// is a lock-free atomic, with a signal fence where the order against a handler matters, so
// the handler may call them; none allocates, prints or blocks.
#ifndef PC_HOST_CPU_REAL_TIME_PROCESSOR_H
#define PC_HOST_CPU_REAL_TIME_PROCESSOR_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "pc/host/cpu/cpu.h"
#include "pc/machine/line.h"

namespace pc::host {

// How long a line peer's character may wait for the program to read the one before: longer
// than a busy host keeps the receive routine from running, well short of a tick.
constexpr pc::machine::Nanos kReceiveGrace = 20000000;

class HeldInterrupts {
 public:
  bool flag() const { return if_.load(std::memory_order_relaxed); }
  // True: an interrupt is held and is to be taken now (the flag went on outside a touch).
  bool set_flag(bool on) {
    if_.store(on, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return on && held() && !in_touch();
  }

  // A touch of the machine begins; call before taking the machine lock.
  void enter() {
    in_access_.fetch_add(1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  // A touch ends, after the machine lock is given back; `presented`: the PIC presents an
  // interrupt, which is held from now on. Returns how many touches are still open.
  int leave(bool presented = false) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (presented)
      hold();
    int depth = in_access_.fetch_sub(1) - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return depth;
  }
  bool in_touch() const { return in_access_.load() != 0; }

  void hold() { held_.store(true); }
  bool held() const { return held_.load(); }
  // Takes the hold: true if one was noted since the last take.
  bool take() { return held_.exchange(false); }
  // Whether a held interrupt is to be taken now: the flag is set, outside every touch.
  bool due() const { return flag() && held() && !in_touch(); }

 private:
  std::atomic<bool> if_{false};
  std::atomic<int> in_access_{0};
  std::atomic<bool> held_{false};
};

// A processor on real time: the thread that boots the machine, beside a device thread that
// runs the machine's events. A touch holds the machine's lock and counts in the held rule; as
// it ends, what the machine asked of the device thread is passed on and an interrupt held
// meanwhile is taken. Taking held interrupts acknowledges and serves what the PIC presents
// until nothing is held. How a system differs (how a tick reaches the PIC, how the device
// thread is woken and when it must look again) are the hooks, each called on the processor.
class RealTimeProcessor : public Cpu {
 public:
  bool interrupt_flag() const final { return hold_.flag(); }
  void set_interrupt_flag(bool on) final;
  std::uint32_t begin_access() final;
  void end_access(std::uint32_t token) final;

 protected:
  explicit RealTimeProcessor(pc::machine::Machine* machine) : Cpu(machine) {}
  // Once the machine is built: its calls for the device thread come here, and a line peer's
  // character waits up to kReceiveGrace for the program to read the one before.
  void attach_machine();
  // With the flag set and outside a touch: serves every interrupt the PIC presents, for as
  // long as one is held.
  void take_held();

  // Under the lock, as a touch ends, before the PIC is read.
  virtual void touch_ending() {}
  // A hold was taken: the interrupts noted up to now are being served.
  virtual void hold_taken() {}
  // Under the lock, before each acknowledge while held interrupts are taken.
  virtual void before_acknowledge() {}
  // Under the lock, when the machine asked for the device thread: whether it must look again.
  virtual bool device_must_look() const { return true; }
  // Outside the lock: the device thread is to look again.
  virtual void wake_device() = 0;

  HeldInterrupts hold_;
  std::mutex lock_;
  bool wake_needed_ = false;  // under lock_: the machine asked for the device thread

 private:
  static void on_wake(void* self);
  // Under the lock: ends a touch; `presented`, the PIC presents an interrupt. Returns how
  // many touches are still open.
  int close_touch(bool presented);
};

}  // namespace pc::host

#endif
