// The PC the loader runs on: the 8259 PIC, the timer tick on IRQ0, two UARTs (COM1 at 0x3F8
// on IRQ4, COM2 at 0x2F8 on IRQ3), the interrupt vector table and the BIOS serial set-up.
// It knows no host: time comes from a Clock, and whoever drives it runs its events and takes
// the interrupts it presents. Not thread-safe: the host serialises every call.
#ifndef PC_MACHINE_MACHINE_H
#define PC_MACHINE_MACHINE_H

#include <cstdint>

#include "pc/machine/line.h"
#include "pc/machine/pic.h"
#include "pc/machine/uart.h"
#include "pc/pc.h"

namespace pc::machine {

class Clock {
 public:
  virtual Nanos now() const = 0;

 protected:
  ~Clock() = default;
};

struct MachineSetup {
  LinePeer* com[2] = {nullptr, nullptr};  // what is plugged into COM1 and COM2; not owned
  std::uint8_t imr = 0xB8;                // 8259 mask as the BIOS left it: IRQ3, 4, 5, 7 masked
};

class Machine final : private UartBus {
 public:
  static constexpr int kTimerIrq = 0;
  static constexpr std::uint16_t kComBase[2] = {0x3F8, 0x2F8};
  static constexpr int kComIrq[2] = {4, 3};

  Machine(const Clock& clock, const MachineSetup& setup);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Nanos now() const override { return clock_.now(); }

  // Port space: the PIC, the two UARTs; elsewhere reads give 0xFF and writes vanish.
  std::uint8_t inp(std::uint16_t port);
  void outp(std::uint16_t port, std::uint8_t value);

  // The earliest pending event: the next tick, a character leaving a transmitter, a peer's
  // next_event().
  Nanos next_event() const;
  // Runs every event due at or before `t`, in time order (ties: timer, COM1, COM2, then the
  // peers), and hands the line notifications to the peers. The device context only.
  void run_due(Nanos t);
  // Hands queued line notifications to the peers. The device context only.
  void deliver() {
    uart_[0].deliver();
    uart_[1].deliver();
  }
  bool has_notes() const { return uart_[0].has_notes() || uart_[1].has_notes(); }

  Pic& pic() { return pic_; }
  const Pic& pic() const { return pic_; }
  Uart& com(int index) { return uart_[index]; }

  ISR_VECTOR vector(std::uint8_t number) const { return vectors_[number]; }
  void set_vector(std::uint8_t number, ISR_VECTOR routine) { vectors_[number] = routine; }

  // The BIOS tick count, raised by the BIOS timer routine.
  std::uint32_t ticks() const { return ticks_; }
  void count_tick() { ++ticks_; }

  // BIOS INT 14h function 0 for port 0 (COM1) or 1 (COM2): divisor and LCR from the
  // parameter byte; returns AX, line status high and modem status low. Another port number
  // touches nothing and returns 0.
  std::uint16_t bios_serial_init(std::uint16_t port, std::uint8_t params);

  // On real time the host may be slower to run the receive routine than a character time.
  // With a grace above 0, a peer's event waits while its UART still holds an unread
  // character, for at most `grace` past its time, so that a late routine does not overrun
  // the receiver where the program's driver would keep up. A host late to hand the unread
  // character over (the process stopped, its threads kept from a core) gave the routine no
  // time to read it: then the grace runs from the hand-over. A host that comes back to a
  // waiting character more than a quarter of the grace after it ran out was away for most of
  // it: the routine gets the grace once more from then, once per character. 0 (virtual
  // time): never waits.
  void set_receive_grace(Nanos grace) { receive_grace_ = grace; }

  // On real time the host may keep the tick with a timer of its own at the same absolute
  // deadlines: then next_event() and run_due() leave the timer out, and run_ticks() pulses
  // IRQ0 once for every tick due at or before `t`.
  void set_tick_elsewhere(bool on) { tick_elsewhere_ = on; }
  void run_ticks(Nanos t) {
    while (tick_number_ * kTickNanos <= t) {
      pic_.pulse(kTimerIrq);
      ++tick_number_;
    }
  }

  // Called (under the host's serialisation) when the device context should look again at
  // next_event() or at the line notifications. May be called from an interrupt routine.
  void set_waker(void (*wake)(void*), void* context) {
    wake_ = wake;
    wake_context_ = context;
  }

 private:
  void set_irq(int irq, bool level) override { pic_.set_line(irq, level); }
  void wake() override {
    if (wake_)
      wake_(wake_context_);
  }

  Nanos peer_due(int i) const;
  // Gives the reader of each UART whose waiting character's grace ran out long before `t`
  // the grace again from `t`.
  void grace_again(Nanos t);

  const Clock& clock_;
  Pic pic_;
  Uart uart_[2];
  LinePeer* peer_[2];
  std::int64_t tick_number_ = 1;  // deadlines are absolute: tick n is due at n periods
  std::uint32_t ticks_ = 0;
  Nanos receive_grace_ = 0;
  // Per UART: the hand-over (received_at) whose grace began again, and when.
  Nanos again_for_[2] = {-1, -1};
  Nanos again_at_[2] = {0, 0};
  bool tick_elsewhere_ = false;
  ISR_VECTOR vectors_[256] = {};
  void (*wake_)(void*) = nullptr;
  void* wake_context_ = nullptr;
};

}  // namespace pc::machine

#endif
