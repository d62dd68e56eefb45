// The machine on real time on Windows. The thread that boots it is the processor; a device
// thread runs the machine's events (the tick at absolute deadlines, the UART transmitters, the
// line peers) on a high-resolution waitable timer armed at the machine's next event, and waits
// for the lines' handles and that timer together. When the PIC presents an interrupt the
// device thread marks it held and sets the processor's event: Windows has no signal to run a
// routine between two instructions of another thread, so the processor takes held interrupts
// at its instruction boundaries, which are the pc calls (every one starts with step()), at the
// end of a touch of the machine, when the flag is set, while it idles, and while it waits for a
// key. The outline of a touch and of taking held interrupts, the flag and the held
// interrupts are RealTimeProcessor's (real_time_processor.h), as on Linux.
#ifndef PC_HOST_CPU_WINDOWS_WIN_CPU_H
#define PC_HOST_CPU_WINDOWS_WIN_CPU_H

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/real_time_processor.h"
#include "pc/host/lines/windows/win_line.h"

namespace pc::windows {

class WinCpu final : public pc::host::RealTimeProcessor {
 public:
  // `lines`: the peers among setup.com with handles to wait on. The interrupt flag starts
  // clear: the ticks wait in the PIC until install_cpu sets it.
  WinCpu(const pc::machine::MachineSetup& setup, const std::vector<WinLine*>& lines);
  ~WinCpu() override;

  void step() override;
  void idle() override;
  const char* time_report() const override { return report_; }

  // Stops the device thread; time stands still from then on. Idempotent.
  void halt();

 private:
  struct QpcClock final : pc::machine::Clock {
    QpcClock();
    std::int64_t start, frequency;
    pc::machine::Nanos now() const override;
  };

  static bool key_wait(HANDLE ready, DWORD millis);
  void device_loop();
  void wake_device() override { SetEvent(wake_event_); }
  // Arms the timer at machine time `at` (kNever: disarms it).
  void arm(pc::machine::Nanos at);

  QpcClock clock_;
  pc::machine::Machine machine_storage_;
  std::vector<WinLine*> lines_;
  HANDLE wake_event_ = nullptr;  // the device thread should look again
  HANDLE irq_event_ = nullptr;   // an interrupt is held for the processor
  HANDLE timer_ = nullptr;
  bool high_resolution_ = false;
  std::atomic<bool> halting_{false};
  char report_[160] = "";
  std::thread device_;
};

}  // namespace pc::windows

#endif
