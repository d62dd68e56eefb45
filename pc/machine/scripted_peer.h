// A line peer for tests: records everything that came over the line with its time, and
// sends characters, characters with parity or framing errors, and breaks at given times.
#ifndef PC_MACHINE_SCRIPTED_PEER_H
#define PC_MACHINE_SCRIPTED_PEER_H

#include <cstdint>
#include <vector>

#include "pc/machine/line.h"

namespace pc::machine {

class ScriptedPeer : public LinePeer {
 public:
  struct Byte {
    Nanos t;
    std::uint8_t value;
  };
  struct Break {
    Nanos t;
    bool on;
  };
  struct Format {
    Nanos t;
    LineFormat format;
  };
  struct Modem {
    Nanos t;
    bool dtr, rts;
  };

  // Queues a character that arrives (its stop bit ends) at time `t`; `flags` are RxFlag bits.
  // Arrivals at the same time keep their order.
  void send(Nanos t, std::uint8_t byte, std::uint8_t flags = 0);
  // Queues characters one character time apart at the line's current format (9600 8O1 when
  // the UART is not yet programmed), the first arriving at `t`.
  void send(Nanos t, const std::vector<std::uint8_t>& bytes);
  // Queues a break as the receiver sees it: one 0x00 with framing error and break.
  void send_break(Nanos t) { send(t, 0x00, kRxBreak | kRxFramingError); }

  const std::vector<Byte>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> values() const;
  const std::vector<Break>& breaks() const { return breaks_; }
  const std::vector<Format>& formats() const { return formats_; }
  const std::vector<Modem>& modem() const { return modem_; }
  // Characters queued but not yet delivered.
  std::size_t queued() const { return queue_.size() - next_; }
  LineHost* host() const { return host_; }

  void attach(LineHost* host) override { host_ = host; }
  void on_byte(Nanos t, std::uint8_t byte) override { bytes_.push_back({t, byte}); }
  void on_break(Nanos t, bool on) override { breaks_.push_back({t, on}); }
  void on_format(Nanos t, const LineFormat& format) override { formats_.push_back({t, format}); }
  void on_modem(Nanos t, bool dtr, bool rts) override { modem_.push_back({t, dtr, rts}); }
  Nanos next_event() const override { return next_ < queue_.size() ? queue_[next_].t : kNever; }
  void on_time(Nanos t) override;

 private:
  struct Arrival {
    Nanos t;
    std::uint8_t byte, flags;
  };
  LineHost* host_ = nullptr;
  std::vector<Arrival> queue_;  // sorted by time, stable
  std::size_t next_ = 0;
  std::vector<Byte> bytes_;
  std::vector<Break> breaks_;
  std::vector<Format> formats_;
  std::vector<Modem> modem_;
};

}  // namespace pc::machine

#endif
