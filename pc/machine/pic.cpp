#include "pc/machine/pic.h"

namespace pc::machine {

namespace {

// Lowest set bit: the highest priority in fully nested mode. 8 when none is set.
int highest(std::uint8_t bits) {
  for (int i = 0; i < 8; ++i) {
    if (bits & (1u << i))
      return i;
  }
  return 8;
}

}  // namespace

std::uint8_t Pic::read(std::uint16_t port) const {
  if (port == kDataPort)
    return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic::write(std::uint16_t port, std::uint8_t value) {
  if (port == kDataPort) {
    imr_ = value;
    return;
  }
  if (value & 0x10) {
    // ICW1 would start a re-initialisation; the BIOS programming is kept.
    return;
  }
  if ((value & 0x18) == 0x08) {  // OCW3
    if (value & 0x02)
      read_isr_ = (value & 0x01) != 0;
    return;
  }
  switch (value & 0xE0) {  // OCW2
    case 0x20: {           // non-specific EOI: the highest level in service
      int level = highest(isr_);
      if (level < 8)
        isr_ &= static_cast<std::uint8_t>(~(1u << level));
      break;
    }
    case 0x60:  // specific EOI
      isr_ &= static_cast<std::uint8_t>(~(1u << (value & 0x07)));
      break;
    default:  // rotation and priority commands: not used on the PC
      break;
  }
}

void Pic::set_line(int irq, bool level) {
  std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
  bool was = (lines_ & bit) != 0;
  if (level && !was) {
    lines_ |= bit;
    irr_ |= bit;
  } else if (!level && was) {
    lines_ &= static_cast<std::uint8_t>(~bit);
    irr_ &= static_cast<std::uint8_t>(~bit);
  }
}

void Pic::pulse(int irq) {
  irr_ |= static_cast<std::uint8_t>(1u << irq);
}

int Pic::pending_of(std::uint8_t requests) const {
  int request = highest(requests);
  return request < highest(isr_) ? request : -1;
}

int Pic::acknowledge() {
  int irq = pending();
  if (irq < 0)
    return -1;
  std::uint8_t bit = static_cast<std::uint8_t>(1u << irq);
  irr_ &= static_cast<std::uint8_t>(~bit);
  isr_ |= bit;
  return kVectorBase + irq;
}

}  // namespace pc::machine
