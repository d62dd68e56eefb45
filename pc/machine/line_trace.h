// The two wires of a serial line as a waveform: a Value Change Dump (IEEE 1364 VCD) of the
// UART's TXD and RXD, as the UART puts characters on the line and takes them off it. It
// stands between a UART and whatever is plugged into the port, passes every call through
// unchanged both ways, and draws what went by: the line idles high (mark); a character is
// its start bit, its data bits (least significant first), its parity bit and its stop bits
// at the programmed speed; a break holds the line low for as long as it lasts. A received
// character with a parity error shows the wrong parity bit, one with a framing error a low
// stop bit, a received break a character time and a bit held low (its width is not
// reported, and a decoder needs the line low for more than a character to see a break).
//
// A character is reported when its last stop bit has gone, so its edges lie up to one
// character time in the past; changes are written out in time order once nothing later can
// precede them. On real time the device thread may hand the UART characters closer together
// than a character time (it holds a peer's next one while the program has not yet read the
// last); such a character is drawn right after the one before, as the wire would carry it. Times
// are machine time (virtual or real) at a timescale of 1 us: a decoder reads one sample per
// microsecond, about 104 per bit at 9600 baud. A wire changes at most once per time stamp:
// a pulse shorter than that is drawn one microsecond wide.
//
// Every call is made on the machine's device context, like the peer's own, so the waveform
// needs no lock; take() is made there too, or once the device context has stopped.
#ifndef PC_MACHINE_LINE_TRACE_H
#define PC_MACHINE_LINE_TRACE_H

#include <cstdint>
#include <deque>
#include <string>

#include "pc/machine/line.h"

namespace pc::machine {

class LineTrace final : public LinePeer, private LineHost {
 public:
  // `inner` is what is plugged into the port (null: nothing), not owned; `port` names the
  // scope of the two wires ("COM1"); `date`, when not empty, is the text of the header's
  // $date (when the trace was made).
  LineTrace(LinePeer* inner, const std::string& port, const std::string& date = "");
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  // Appends to *text the header (at the first call) and every change that nothing can still
  // come before; with `last`, every change and the time the trace ends at (now, or the end of
  // the last character drawn if that is later).
  void take(std::string* text, bool last);

  // LinePeer: from the UART. on_exit is left to the owner of what is plugged in.
  void attach(LineHost* host) override;
  void on_byte(Nanos t, std::uint8_t byte) override;
  void on_break(Nanos t, bool on) override;
  void on_format(Nanos t, const LineFormat& format) override;
  void on_modem(Nanos t, bool dtr, bool rts) override;
  Nanos next_event() const override;
  void on_time(Nanos t) override;
  void reported_until(Nanos t) override;

 private:
  struct Edge {
    Nanos t;
    bool level;
  };
  struct Wire {
    explicit Wire(char symbol) : id(symbol) {}
    const char id;
    bool level = true;             // after the last edge queued
    Nanos free = 0;                // where the last character drawn ends
    std::int64_t written_us = -1;  // the time stamp of the last change written
    std::deque<Edge> edges;
  };

  // LineHost: from the peer.
  Nanos now() const override { return host_->now(); }
  void receive(std::uint8_t byte, std::uint8_t flags) override;
  bool receiver_ready() const override { return host_->receiver_ready(); }
  LineFormat format() const override { return host_->format(); }
  void reschedule() override { host_->reschedule(); }
  void set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd) override {
    host_->set_modem_inputs(cts, dsr, ri, dcd);
  }

  void set(Wire& wire, Nanos t, bool level);
  // The character that ends at `end` in `format`, drawn on `wire`.
  void draw(Wire& wire, Nanos end, const LineFormat& format, std::uint8_t byte, std::uint8_t flags);
  void note_format(const LineFormat& format);

  LinePeer* const inner_;
  const std::string port_;
  const std::string date_;
  LineHost* host_ = nullptr;
  Wire tx_{'!'};
  Wire rx_{'"'};
  LineFormat tx_format_;
  // How far back a report may reach: a received break in the longest format used so far.
  Nanos longest_char_ = 0;
  // Nothing the UART did up to here is still to be reported.
  Nanos reported_until_ = 0;
  bool header_written_ = false;
  std::int64_t written_us_ = -1;  // the last time stamp written
};

}  // namespace pc::machine

#endif
