// The first 8259A interrupt controller of the PC, as the BIOS leaves it programmed: edge
// triggered, fully nested (IRQ0 highest), vectors 08h + IRQ, normal end of interrupt.
#ifndef PC_MACHINE_PIC_H
#define PC_MACHINE_PIC_H

#include <cstdint>

namespace pc::machine {

class Pic {
 public:
  static constexpr std::uint16_t kCommandPort = 0x20;
  static constexpr std::uint16_t kDataPort = 0x21;
  static constexpr std::uint8_t kVectorBase = 0x08;

  explicit Pic(std::uint8_t imr = 0xFF) : imr_(imr) {}

  std::uint8_t read(std::uint16_t port) const;
  void write(std::uint16_t port, std::uint8_t value);

  // Level of input line `irq`. A rising edge latches the request in IRR; a line that falls
  // before its request was acknowledged withdraws it, as the 8259A needs its input held
  // until the acknowledge.
  void set_line(int irq, bool level);
  // A pulse on line `irq`: latches a request whatever the line did before (the timer output).
  void pulse(int irq);

  // The line the controller presents to the processor: the highest-priority unmasked
  // request above every level in service, or -1. Asked at every turn of the processor, and
  // mostly with no request at all.
  int pending() const {
    std::uint8_t requests = irr_ & static_cast<std::uint8_t>(~imr_);
    return requests ? pending_of(requests) : -1;
  }
  // The processor's acknowledge: moves the pending request to ISR and returns its vector,
  // or -1 when nothing is pending.
  int acknowledge();

  std::uint8_t imr() const { return imr_; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }

 private:
  int pending_of(std::uint8_t requests) const;

  std::uint8_t imr_;
  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t lines_ = 0;
  bool read_isr_ = false;  // OCW3 register select: false IRR, true ISR
};

}  // namespace pc::machine

#endif
