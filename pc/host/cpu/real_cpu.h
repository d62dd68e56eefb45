// The machine on real time. The thread that boots it is the processor: an interrupt is the
// real-time signal SIGRTMIN delivered to that thread, and the interrupt flag is that
// signal's mask there. A device thread runs the timer (absolute deadlines on the monotonic
// clock), the UART transmitters and the line peers, and signals the processor whenever the
// PIC presents an interrupt.
//
// Every touch of the machine blocks the signal and takes the machine lock; the signal
// handler takes the same lock, which is safe because the processor never holds it with
// the signal unblocked. The handler neither allocates nor prints.
#ifndef PC_HOST_CPU_REAL_CPU_H
#define PC_HOST_CPU_REAL_CPU_H

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/host/cpu/cpu.h"
#include "pc/host/lines/fd_line.h"

namespace pc::host {

class RealCpu final : public Cpu {
 public:
  // `fd_lines`: the peers among setup.com that have descriptors to poll.
  RealCpu(const pc::machine::MachineSetup& setup, const std::vector<FdLine*>& fd_lines);
  ~RealCpu() override;

  bool interrupt_flag() const override;
  void set_interrupt_flag(bool on) override;
  void step() override {}
  void idle() override;
  std::uint32_t begin_access() override;
  void end_access(std::uint32_t token) override;

  // Stops the device thread; time stands still from then on. Idempotent.
  void halt();

 private:
  struct MonotonicClock final : pc::machine::Clock {
    explicit MonotonicClock(std::int64_t at) : start(at) {}
    std::int64_t start;  // CLOCK_MONOTONIC at boot, in nanoseconds
    pc::machine::Nanos now() const override;
  };

  static void on_interrupt(int signal_number);
  static void on_wake(void* self);
  void device_loop();
  // Signals the processor unless a signal is already on its way.
  void kick();
  void wake_device();

  MonotonicClock clock_;
  pc::machine::Machine machine_storage_;
  std::vector<FdLine*> fd_lines_;
  std::mutex lock_;
  pthread_t processor_;
  int wake_fd_ = -1;   // eventfd: the device thread should look again
  int timer_fd_ = -1;  // timerfd armed at the machine's next event
  std::atomic<bool> signal_on_its_way_{false};
  std::atomic<bool> halting_{false};
  bool wake_needed_ = false;  // under lock_
  std::thread device_;
};

}  // namespace pc::host

#endif
