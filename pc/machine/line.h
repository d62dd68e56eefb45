// The far side of a UART's serial line: whatever is plugged into the port (the sensor model,
// a tty, a TCP line, a scripted test peer). The UART model knows its peer only through
// LinePeer, and the peer reaches the UART and the machine's clock only through LineHost.
// Both are called on the machine's device context (the single thread of virtual time, the
// device thread of real time), never from an interrupt routine.
#ifndef PC_MACHINE_LINE_H
#define PC_MACHINE_LINE_H

#include <cstdint>

namespace pc::machine {

// Machine time in nanoseconds since the machine was started.
using Nanos = std::int64_t;
constexpr Nanos kNever = INT64_MAX;

// One BIOS tick: 65536 periods of the 1193182 Hz timer input, about 54.9254 ms.
constexpr Nanos kTickNanos = static_cast<Nanos>(65536.0 * 1e9 / 1193182.0 + 0.5);

struct LineFormat {
  std::uint32_t baud = 0;  // 115200 / divisor; 0 while the divisor is 0
  int data_bits = 8;       // 5 to 8
  char parity = 'N';       // 'N' none, 'O' odd, 'E' even, 'M' mark, 'S' space
  int stop_bits = 1;       // 1, or 2 (one and a half with 5 data bits)

  bool operator==(const LineFormat& o) const {
    return baud == o.baud && data_bits == o.data_bits && parity == o.parity &&
           stop_bits == o.stop_bits;
  }
  bool operator!=(const LineFormat& o) const { return !(*this == o); }
};

// Time one character occupies on the wire: start bit, data bits, parity bit, stop bits.
inline Nanos char_nanos(const LineFormat& f) {
  if (f.baud == 0)
    return kNever;
  double bits = 1 + f.data_bits + (f.parity == 'N' ? 0 : 1) +
                (f.stop_bits == 1 ? 1.0 : (f.data_bits == 5 ? 1.5 : 2.0));
  return static_cast<Nanos>(bits * 1e9 / f.baud + 0.5);
}

// Conditions a received character may carry, as the receiver's LSR reports them.
enum RxFlag : std::uint8_t {
  kRxParityError = 0x01,
  kRxFramingError = 0x02,
  kRxBreak = 0x04,  // a break: arrives as one 0x00 character with kRxFramingError too
};

// What the machine offers the peer of one line.
class LineHost {
 public:
  virtual Nanos now() const = 0;
  // A character has just arrived (its stop bit ends now) at the UART's receiver. The peer
  // paces its own characters; one sent before the previous has been read overruns as on a
  // real line.
  virtual void receive(std::uint8_t byte, std::uint8_t flags) = 0;
  // True while the receiver holds no unread character (LSR DR clear): a peer that can wait,
  // such as a tty with its own kernel buffer, feeds the next byte only then.
  virtual bool receiver_ready() const = 0;
  // The line format currently programmed into the UART.
  virtual LineFormat format() const = 0;
  // Tells the machine that next_event() of the peer may have changed.
  virtual void reschedule() = 0;
  // The far end's modem lines as the UART's MSR sees them (all off until first set).
  virtual void set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd) {
    (void)cts, (void)dsr, (void)ri, (void)dcd;
  }

 protected:
  ~LineHost() = default;
};

class LinePeer {
 public:
  virtual ~LinePeer() = default;
  // Called once before anything else; the host outlives the peer's use of it.
  virtual void attach(LineHost* host) = 0;
  // A character finished leaving the UART's transmitter at time t.
  virtual void on_byte(Nanos t, std::uint8_t byte) = 0;
  // The transmitter started (on) or ended (off) holding the line at space (LCR bit 6).
  virtual void on_break(Nanos t, bool on) = 0;
  // The divisor or the LCR format bits changed.
  virtual void on_format(Nanos t, const LineFormat& format) { (void)t, (void)format; }
  // DTR or RTS changed (MCR bits 0 and 1).
  virtual void on_modem(Nanos t, bool dtr, bool rts) { (void)t, (void)dtr, (void)rts; }
  // The earliest time the peer wants on_time() called, or kNever. Asked again after every
  // call into the peer and after LineHost::reschedule().
  virtual Nanos next_event() const { return kNever; }
  virtual void on_time(Nanos t) { (void)t; }
  // Everything the UART did up to `t` has been reported to the peer: a character that ends
  // at `t` or before is never reported after this. Called at the end of each run of the
  // device context.
  virtual void reported_until(Nanos t) { (void)t; }
  // The program is ending and the UART has finished sending: the peer's last word, such as
  // a record written to a file (a failure prints its own one-line message). Called once, on
  // the main line, after the device context has stopped. False when what it kept was lost
  // (the sensor model's EEPROM not written back): the run then does not end in success.
  virtual bool on_exit() { return true; }
};

}  // namespace pc::machine

#endif
