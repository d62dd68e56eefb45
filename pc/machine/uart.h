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
  static constexpr std::uint16_t kData = 0;  // RBR read, THR write; DLL while DLAB
  static constexpr std::uint16_t kIer = 1;   // interrupt enable; DLM while DLAB
  static constexpr std::uint16_t kIir = 2;   // interrupt identification (read only)
  static constexpr std::uint16_t kLcr = 3;   // line control
  static constexpr std::uint16_t kMcr = 4;   // modem control
  static constexpr std::uint16_t kLsr = 5;   // line status
  static constexpr std::uint16_t kMsr = 6;   // modem status
  static constexpr std::uint16_t kScr = 7;   // scratch

  // IER: the four interrupt causes; the upper bits read as 0.
  static constexpr std::uint8_t kIerErbfi = 0x01;  // received data available
  static constexpr std::uint8_t kIerEtbei = 0x02;  // transmitter holding register empty
  static constexpr std::uint8_t kIerElsi = 0x04;   // receiver line status
  static constexpr std::uint8_t kIerEdssi = 0x08;  // modem status
  static constexpr std::uint8_t kIerMask = 0x0F;

  // IIR: the pending cause of highest priority.
  static constexpr std::uint8_t kIirNoInterrupt = 0x01;  // bit 0 set: nothing pending
  static constexpr std::uint8_t kIirLineStatus = 0x06;   // OE, PE, FE or BI (highest)
  static constexpr std::uint8_t kIirRxData = 0x04;       // received data available
  static constexpr std::uint8_t kIirTxEmpty = 0x02;      // transmitter holding register empty
  static constexpr std::uint8_t kIirModemStatus = 0x00;  // a delta bit of MSR (lowest)

  // LCR.
  static constexpr std::uint8_t kLcrWordLength = 0x03;    // data bits - 5
  static constexpr std::uint8_t kLcrTwoStopBits = 0x04;   // 2 stop bits (1.5 with 5 data bits)
  static constexpr std::uint8_t kLcrParityEnable = 0x08;  // a parity bit is sent
  static constexpr std::uint8_t kLcrEvenParity = 0x10;    // even, else odd; with stick: space
  static constexpr std::uint8_t kLcrStickParity = 0x20;   // parity bit fixed: mark or space
  static constexpr std::uint8_t kLcrBreak = 0x40;         // hold the line at space
  static constexpr std::uint8_t kLcrDlab = 0x80;          // divisor latch access

  // MCR; the upper bits read as 0.
  static constexpr std::uint8_t kMcrDtr = 0x01;   // data terminal ready
  static constexpr std::uint8_t kMcrRts = 0x02;   // request to send
  static constexpr std::uint8_t kMcrOut1 = 0x04;  // user output 1, unused on a PC
  static constexpr std::uint8_t kMcrOut2 = 0x08;  // user output 2: gates the interrupt on a PC
  static constexpr std::uint8_t kMcrLoop = 0x10;  // loopback (kept, not modelled)
  static constexpr std::uint8_t kMcrMask = 0x1F;

  // LSR.
  static constexpr std::uint8_t kLsrDr = 0x01;    // data ready
  static constexpr std::uint8_t kLsrOe = 0x02;    // overrun: a byte was lost
  static constexpr std::uint8_t kLsrPe = 0x04;    // parity error
  static constexpr std::uint8_t kLsrFe = 0x08;    // framing error
  static constexpr std::uint8_t kLsrBi = 0x10;    // break
  static constexpr std::uint8_t kLsrThre = 0x20;  // transmitter holding register empty
  static constexpr std::uint8_t kLsrTemt = 0x40;  // holding and shift registers both empty
  // Cleared by reading LSR; any of them raises the line status interrupt.
  static constexpr std::uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe | kLsrBi;

  // MSR: the far end's modem lines (upper nibble) and their changes since the last read.
  static constexpr std::uint8_t kMsrDcts = 0x01;  // CTS changed
  static constexpr std::uint8_t kMsrDdsr = 0x02;  // DSR changed
  static constexpr std::uint8_t kMsrTeri = 0x04;  // trailing edge of RI
  static constexpr std::uint8_t kMsrDdcd = 0x08;  // DCD changed
  static constexpr std::uint8_t kMsrCts = 0x10;   // clear to send
  static constexpr std::uint8_t kMsrDsr = 0x20;   // data set ready
  static constexpr std::uint8_t kMsrRi = 0x40;    // ring indicator
  static constexpr std::uint8_t kMsrDcd = 0x80;   // data carrier detect
  static constexpr std::uint8_t kMsrDeltas = 0x0F;
  static constexpr std::uint8_t kMsrLines = 0xF0;

  // The divisor latch divides the 1.8432 MHz clock by 16 times the divisor.
  static constexpr std::uint32_t kBaudAtDivisor1 = 115200;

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
  // Finishes every character whose last stop bit has gone by `t`. With none, the interrupt
  // output stays as the last access, which ended in update(), left it.
  void run_transmitter(Nanos t) {
    if (shifting_ && shift_done_ <= t)
      finish_characters(t);
  }
  // Hands the queued line notifications (bytes sent, break, format, modem lines) to the peer
  // in order. They are queued so that the peer is only ever called on the device context,
  // whoever touched the registers.
  void deliver() {
    if (note_count_)
      deliver_notes();
  }
  bool has_notes() const { return note_count_ != 0; }
  // Line notifications dropped because the queue was full since the last call; resets it.
  std::size_t take_lost_notes() {
    std::size_t n = lost_notes_;
    lost_notes_ = 0;
    return n;
  }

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
  // When the receiver last took a character.
  Nanos received_at() const { return received_at_; }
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
  void finish_characters(Nanos t);
  // Before an access: what the transmitter finished by now (the clock read only while it
  // shifts).
  void catch_up() {
    if (shifting_)
      run_transmitter(now());
  }
  void deliver_notes();
  void start_shift(Nanos t, std::uint8_t byte);
  void format_changed();
  void note(const Note& n);

  UartBus& bus_;
  const int irq_;
  LinePeer* peer_ = nullptr;

  std::uint8_t dll_ = 0, dlm_ = 0, ier_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0;
  std::uint8_t lsr_ = 0;  // DR and the error bits; THRE and TEMT follow the transmitter
  std::uint8_t rbr_ = 0;
  Nanos received_at_ = 0;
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
  std::size_t lost_notes_ = 0;
};

}  // namespace pc::machine

#endif
