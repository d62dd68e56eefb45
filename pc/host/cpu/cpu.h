// The processor of the host machine: what the pc.h calls need of a clock mode. One
// implementation runs on virtual time (one thread, interrupts taken at the calls), one on
// real time (interrupts are a signal to the main thread, devices on a thread of their own).
#ifndef PC_HOST_CPU_CPU_H
#define PC_HOST_CPU_CPU_H

#include <atomic>
#include <cstdint>

#include "pc/machine/machine.h"

namespace pc::host {

class Cpu {
 public:
  virtual ~Cpu() = default;

  pc::machine::Machine& machine() { return *machine_; }

  // The interrupt flag. On real time pending interrupts are taken as soon as it is set; on
  // virtual time at the next step().
  virtual bool interrupt_flag() const = 0;
  virtual void set_interrupt_flag(bool on) = 0;
  // An instruction boundary on the calling line: on virtual time the clock moves on by the
  // cost of a call and due events run; pending interrupts are taken while the flag is set.
  virtual void step() = 0;
  // STI; HLT: waits until an interrupt has been served, then puts the flag back.
  virtual void idle() = 0;
  // Brackets every touch of the machine: serialises it against the device context. The
  // token from begin goes to end, after which the interrupts the access raised are taken.
  virtual std::uint32_t begin_access() = 0;
  virtual void end_access(std::uint32_t token) = 0;
  // How the machine keeps time, for the program's debug output; null: nothing to say.
  virtual const char* time_report() const { return nullptr; }

  // Serves vector `number` as the processor does for an interrupt or an INT instruction:
  // flags saved, interrupts off, the routine, flags back. A null vector is an empty routine.
  void call_interrupt(std::uint8_t number);

  // Interrupt routines running now (nesting depth); 0 on the main line.
  int depth() const { return depth_; }
  // Interrupts served since the machine started.
  std::uint64_t served() const { return served_; }
  // Flags bits other than IF, carried from the last pc_set_flags.
  std::uint16_t other_flags = 0x0002;

  // Called on the device context after each run of the machine's due events, on real time
  // outside the machine's lock: where what the device context gathered goes to files.
  void set_after_run(void (*hook)()) { after_run_ = hook; }

 protected:
  explicit Cpu(pc::machine::Machine* machine) : machine_(machine) {}
  // After a run of the machine's events, with the machine held: says, in one line on
  // standard error, what a UART's line lost because the device context fell behind.
  void report_lost_line_events();
  // Serves a hardware interrupt the PIC has just presented with `vector`.
  void serve(int vector);
  // The processor as at power-on: on the main line, no interrupt served, no hook.
  void restart_processor() {
    depth_ = 0;
    served_ = 0;
    other_flags = 0x0002;
    after_run_ = nullptr;
  }

  pc::machine::Machine* machine_;
  // Set on the main line while the device thread may run.
  std::atomic<void (*)()> after_run_{nullptr};

 private:
  volatile int depth_ = 0;
  volatile std::uint64_t served_ = 0;
};

// The machine installed now, set only through install_cpu and take_cpu. Never destroyed: a pc
// call from a late destructor still finds the machine it ran on.
extern Cpu* current_cpu;

// The machine installed now; only while has_cpu() (the pc.h calls boot one first, see
// pc/host/board/boot.h).
inline Cpu& cpu() {
  return *current_cpu;
}
// Replaces the current machine (null: none). Owns it from then on, and sets its interrupt
// flag: a machine takes no interrupt until the pc.h calls find it.
void install_cpu(Cpu* cpu);
// Takes the current machine out without deleting it (null when none): the caller owns it.
Cpu* take_cpu();
inline bool has_cpu() {
  return current_cpu != nullptr;
}

}  // namespace pc::host

#endif
