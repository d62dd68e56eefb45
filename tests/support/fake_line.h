// A UART end of the line for the sensor model on virtual time: it runs the peer's own events
// in order, sends the PC's bytes and break pulses at line speed, and keeps what the sensor
// sent.
#ifndef TESTS_SUPPORT_FAKE_LINE_H
#define TESTS_SUPPORT_FAKE_LINE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/machine/line.h"
#include "sensor/sensor.h"

namespace test_support {

using pc::machine::Nanos;

struct RxByte {
  Nanos t;
  std::uint8_t byte;
  std::uint8_t flags;
};

// A packet the PC side decoded from what the sensor sent, by the receive rule of the link:
// DLE DLE is a data 0x10, DLE ETX ends the packet, DLE and any other byte starts a new one.
// A byte that came with a receive error (parity, framing, break) is no data: the packet in
// progress is abandoned and the next DLE starts over.
struct Packet {
  Nanos end;
  std::uint8_t id;
  std::vector<std::uint8_t> payload;
};

inline std::vector<Packet> decode(const std::vector<RxByte>& rx) {
  std::vector<Packet> out;
  bool in = false, dle = false, want_id = false;
  Packet cur{};
  for (const RxByte& r : rx) {
    if (r.flags != 0) {
      in = dle = want_id = false;
      continue;
    }
    if (want_id) {
      want_id = false;
      if (r.byte != 0x10 && r.byte != 0x03) {
        cur = Packet{0, r.byte, {}};
        in = true;
      }
      continue;
    }
    if (dle) {
      dle = false;
      if (r.byte == 0x10) {
        if (in)
          cur.payload.push_back(0x10);
      } else if (r.byte == 0x03) {
        if (in) {
          cur.end = r.t;
          out.push_back(cur);
        }
        in = false;
      } else {
        cur = Packet{0, r.byte, {}};
        in = true;
      }
      continue;
    }
    if (r.byte == 0x10) {
      if (in) {
        dle = true;
      } else {
        want_id = true;
      }
    } else if (in) {
      cur.payload.push_back(r.byte);
    }
  }
  return out;
}

class FakeLine : public pc::machine::LineHost {
 public:
  static pc::machine::LineFormat line_8o1() { return {9600, 8, 'O', 1}; }

  explicit FakeLine(pc::machine::LinePeer* peer) : peer_(peer) { peer_->attach(this); }

  Nanos now() const override { return now_; }
  void receive(std::uint8_t byte, std::uint8_t flags) override {
    rx.push_back({now_, byte, flags});
  }
  bool receiver_ready() const override { return true; }
  pc::machine::LineFormat format() const override { return format_; }
  void reschedule() override {}

  void set_format(const pc::machine::LineFormat& f) {
    format_ = f;
    peer_->on_format(now_, f);
  }

  // Runs the peer's events up to `t`, stopping early (at the event) once `done` holds.
  bool run_to(Nanos t, const std::function<bool()>& done = nullptr) {
    for (;;) {
      if (done && done())
        return true;
      Nanos n = peer_->next_event();
      if (n > t)
        break;
      now_ = n;
      peer_->on_time(n);
    }
    now_ = t;
    return done && done();
  }
  void run_for(Nanos d) { run_to(now_ + d); }

  // Sends bytes back to back from now, one character time each.
  void send(const std::vector<std::uint8_t>& bytes) {
    for (std::uint8_t b : bytes) {
      run_to(now_ + sensor::kCharNanos);
      peer_->on_byte(now_, b);
    }
  }

  void pulse(Nanos width) {
    peer_->on_break(now_, true);
    run_to(now_ + width);
    peer_->on_break(now_, false);
  }

  // The loader's break sequence: three bursts of five one-tick pulses with one-tick gaps,
  // bursts 36 ticks apart. Returns the start time of the third burst.
  Nanos loader_bursts() {
    Nanos third = 0;
    for (int burst = 1; burst <= 3; ++burst) {
      if (burst == 3)
        third = now_;
      for (int i = 0; i < 5; ++i) {
        pulse(pc::machine::kTickNanos);
        run_for(pc::machine::kTickNanos);
      }
      if (burst < 3)
        run_for(36 * pc::machine::kTickNanos);
    }
    return third;
  }

  std::vector<Packet> packets() const { return decode(rx); }

  // The first packet with `id` and exactly `len` payload bytes that ended at or after `from`.
  const Packet* find(std::uint8_t id, std::size_t len, Nanos from, std::uint8_t sub = 0,
                     bool check_sub = false) {
    found_ = packets();
    for (const Packet& p : found_) {
      if (p.end >= from && p.id == id && p.payload.size() == len &&
          (!check_sub || p.payload[0] == sub)) {
        return &p;
      }
    }
    return nullptr;
  }

  std::vector<RxByte> rx;

 private:
  pc::machine::LinePeer* peer_;
  Nanos now_ = 0;
  pc::machine::LineFormat format_ = line_8o1();
  std::vector<Packet> found_;
};

}  // namespace test_support

#endif
