// The machine on real time. The thread that boots it is the processor: an interrupt is the
// real-time signal SIGRTMIN delivered to that thread. The tick is a kernel timer that sends
// that signal to the processor at absolute deadlines on the monotonic clock (start + n
// periods), and the processor pulses IRQ0 for it, so a tick wakes one thread only. A device
// thread runs the UART transmitters and the line peers, and signals the processor whenever
// the PIC presents an interrupt.
//
// The outline of a touch and of taking held interrupts is RealTimeProcessor, and the flag
// and the held interrupts are its HeldInterrupts (real_time_processor.h), which the signal
// handler reads: while the flag is clear, or while the processor is inside
// a touch of the machine, the handler only notes the interrupt as held, so it never takes
// the lock while the code it interrupted holds it. An interrupt that a touch of the machine raises
// is taken at the end of that touch, on the processor, without a signal. The handler neither
// allocates nor prints.
//
// The device thread is woken only when a touch changed what it waits for: an earlier
// deadline, a notification for a line, a descriptor to poll. The threads that keep the time
// run at a real-time priority where the process may (realtime/priority.h).
//
// While the program waits for a key, the processor reads what its lines receive itself, in
// the same poll as the console, and the device thread keeps the deadlines and the lines'
// output: a character from the line then wakes one thread, not one to read it and another to
// take its interrupt. The lines go back to the device thread when the wait ends. A line
// condition the program sets (a break pulse timed by the tick) is handed to the line by the
// processor, which woke for the tick anyway: an edge wakes one thread, not two.
#ifndef PC_HOST_CPU_LINUX_REAL_CPU_H
#define PC_HOST_CPU_LINUX_REAL_CPU_H

#include <poll.h>
#include <pthread.h>
#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/real_time_processor.h"
#include "pc/host/lines/linux/fd_line.h"

namespace pc::host {

class RealCpu final : public RealTimeProcessor {
 public:
  // `fd_lines`: the peers among setup.com that have descriptors to poll; with
  // `read_at_console` the processor reads them while it waits for a key and hands them the
  // line conditions the program sets (a line whose every call must stay on the device
  // thread, such as a traced one, needs false). The
  // interrupt flag starts clear, as a processor's does at reset: the ticks wait in the PIC
  // until install_cpu sets it.
  RealCpu(const pc::machine::MachineSetup& setup, const std::vector<FdLine*>& fd_lines,
          bool read_at_console);
  ~RealCpu() override;

  void step() override {}
  void idle() override;

  // Stops the device thread; time stands still from then on; the threads' priority is
  // given back. Idempotent.
  void halt();
  const char* time_report() const override { return report_; }

 private:
  struct MonotonicClock final : pc::machine::Clock {
    explicit MonotonicClock(std::int64_t at) : start(at) {}
    std::int64_t start;  // CLOCK_MONOTONIC at boot, in nanoseconds
    pc::machine::Nanos now() const override;
  };

  static void on_interrupt(int signal_number);
  static int console_wait(struct pollfd* fds, nfds_t count, int millis);
  // poll(2) for the console, with the lines read on the processor meanwhile.
  int wait_at_console(struct pollfd* fds, nfds_t count, int millis);
  // Under lock_: the entry for `line` in the device thread's poll.
  struct pollfd device_poll(const FdLine* line) const;
  // Under lock_, on either thread: `line`'s descriptor reported `revents`.
  void line_ready(FdLine* line, short revents);
  void device_loop();
  // Signals the processor unless a signal is already on its way.
  void kick();
  // On the processor outside a touch: the ticks due go to the PIC, as its IRR would show them
  // while the flag holds the interrupt back.
  void pulse_ticks();

  // A touch ends: a tick that came during it, and the line conditions it set.
  void touch_ending() override;
  // The signal that brought the hold may come again.
  void hold_taken() override { signal_on_its_way_ = false; }
  // The ticks due go to the PIC before it is asked what it presents.
  void before_acknowledge() override;
  bool device_must_look() const override;
  void wake_device() override;

  MonotonicClock clock_;
  pc::machine::Machine machine_storage_;
  std::vector<FdLine*> fd_lines_;
  bool lines_on_either_;  // the processor may call the lines as well as the device thread
  pid_t process_ = 0, processor_ = 0;  // for tgkill
  std::atomic<pid_t> device_tid_{0};
  int wake_fd_ = -1;   // eventfd: the device thread should look again
  int timer_fd_ = -1;  // timerfd armed at the machine's next event
  timer_t tick_timer_ = {};
  bool tick_timer_made_ = false;
  std::atomic<bool> signal_on_its_way_{false};
  std::atomic<bool> halting_{false};
  // Under lock_: what the device thread waits for.
  pc::machine::Nanos armed_at_ = 0;
  std::vector<struct pollfd> polled_;
  bool lines_on_processor_ = false;
  const char* report_ = "";
  std::thread device_;
};

}  // namespace pc::host

#endif
