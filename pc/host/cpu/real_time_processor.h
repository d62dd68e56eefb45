// What the processors on real time share, whatever the system: when an interrupt the PIC
// presents is held and when it is taken, and how long a received character may wait.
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

}  // namespace pc::host

#endif
