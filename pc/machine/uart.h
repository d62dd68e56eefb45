// An 8250/16450 UART: the registers at base+0..7, one transmit holding register in front of
// the shift register, one receive holding register, and the interrupt output. Its serial
// line side is a LinePeer; the UART is that peer's LineHost.
#ifndef PC_MACHINE_UART_H
#define PC_MACHINE_UART_H

#include <cstddef>
#include <cstdint>

#include "pc/machine/line.h"

namespace pc::machine {

// What a UART needs of the machine it is plugged into.
class UartBus {
 public:
  virtual Nanos now() const = 0;
  // The UART's interrupt output (already gated by MCR OUT2) on line `irq`.
  virtual void set_irq(int irq, bool level) = 0;
  // A transmitter deadline, a peer's next_event() or the queue of line notifications changed.
  virtual void wake() = 0;

 protected:
  ~UartBus() = default;
};

class Uart final : public LineHost {
 public:
  // Register offsets from the base address.
  enum : std::uint16_t {
    kData = 0,
    kIer = 1,
    kIir = 2,
    kLcr = 3,
    kMcr = 4,
    kLsr = 5,
    kMsr = 6,
    kScr = 7
  };
  enum : std::uint8_t {
    kLsrDr = 0x01,
    kLsrOe = 0x02,
    kLsrPe = 0x04,
    kLsrFe = 0x08,
    kLsrBi = 0x10,
    kLsrThre = 0x20,
    kLsrTemt = 0x40,
  };
  enum : std::uint8_t { kIerErbfi = 0x01, kIerEtbei = 0x02, kIerElsi = 0x04, kIerEdssi = 0x08 };
  enum : std::uint8_t { kLcrBreak = 0x40, kLcrDlab = 0x80 };
  enum : std::uint8_t { kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08 };

  Uart(UartBus& bus, int irq);
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Plugs `peer` into the line (null: nothing plugged in). Once, before the first access.
  void plug(LinePeer* peer);
  LinePeer* peer() const { return peer_; }

  std::uint8_t read(std::uint16_t offset);
  void write(std::uint16_t offset, std::uint8_t value);

  // When the character in the shift register has left the wire, or kNever.
  Nanos transmit_deadline() const { return shifting_ ? shift_done_ : kNever; }
  // Finishes every character whose last stop bit has gone by `t`.
  void run_transmitter(Nanos t);
  // Hands the queued line notifications (bytes sent, break, format, modem lines) to the peer
  // in order. They are queued so that the peer is only ever called on the device context,
  // whoever touched the registers.
  void deliver();
  bool has_notes() const { return note_count_ != 0; }

  // Register state, for tests and the BIOS.
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t ier() const { return ier_; }
  std::uint8_t mcr() const { return mcr_; }
  bool irq_level() const { return irq_level_; }
  int irq() const { return irq_; }

  // LineHost
  Nanos now() const override { return bus_.now(); }
  void receive(std::uint8_t byte, std::uint8_t flags) override;
  bool receiver_ready() const override { return !(lsr_ & kLsrDr); }
  LineFormat format() const override;
  void reschedule() override { bus_.wake(); }
  void set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd) override;

 private:
  struct Note {
    enum Kind : std::uint8_t { kByte, kBreak, kFormat, kModem } kind;
    std::uint8_t byte;
    bool a;  // break on; DTR
    bool b;  // RTS
    Nanos t;
    LineFormat format;
  };
  static constexpr std::size_t kNotes = 1024;

  std::uint8_t iir() const;
  void update();
  void start_shift(Nanos t, std::uint8_t byte);
  void format_changed();
  void note(const Note& n);

  UartBus& bus_;
  const int irq_;
  LinePeer* peer_ = nullptr;

  std::uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0;
  std::uint8_t lsr_ = 0;  // DR and the error bits; THRE and TEMT follow the transmitter
  std::uint8_t rbr_ = 0;
  std::uint8_t thr_ = 0;
  bool thr_full_ = false;
  bool thre_cause_ =
      false;  // the transmitter-empty interrupt, until IIR reports it or THR is written
  bool shifting_ = false;
  bool shift_broken_ = false;  // the break overlapped the character: it never reaches the peer
  std::uint8_t shift_byte_ = 0;
  Nanos shift_done_ = 0;
  bool irq_level_ = false;
  LineFormat reported_;

  Note notes_[kNotes];
  std::size_t note_head_ = 0, note_count_ = 0;
};

}  // namespace pc::machine

#endif
