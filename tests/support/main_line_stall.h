// A main line that is busy for a while just as a request leaves, on virtual time: the wrapped
// peer sees the program's frames; once the `frame`-th frame with `header` has begun and the
// transmit ring has emptied (the request's last character waits in the UART's holding
// register), the program's `step`-th step after that on the main line with interrupts enabled
// takes `duration`. The interrupt routines run meanwhile, as they do beside a main line that
// is busy or held up by the host. A table of steps puts the stall at every point of the
// wait's turns. For program_in_process.h.
#ifndef TESTS_SUPPORT_MAIN_LINE_STALL_H
#define TESTS_SUPPORT_MAIN_LINE_STALL_H

#include <cstdint>
#include <deque>
#include <vector>

#include "pc/host/cpu/virtual_cpu.h"
#include "pc/machine/line.h"
#include "platform/serial.h"

namespace test_support {

struct MainLineStall {
  bool armed = false, counting = false, stalling = false, stalled = false;
  int step = 0;
  pc::machine::Nanos duration = 0, at = 0;
};

class StallWhenRequestLeaves : public pc::machine::LinePeer {
 public:
  StallWhenRequestLeaves(pc::machine::LinePeer* peer, const std::vector<std::uint8_t>& header,
                         int frame, int step, pc::machine::Nanos duration)
      : peer_(peer), header_(header), frame_(frame) {
    state_ = MainLineStall{};
    state_.step = step;
    state_.duration = duration;
  }

  // Whether the stall took place, and where the clock stood when it began.
  static bool stalled() { return state_.stalled; }
  static pc::machine::Nanos stalled_at() { return state_.at; }

  void attach(pc::machine::LineHost* host) override { peer_->attach(host); }
  void on_byte(pc::machine::Nanos t, std::uint8_t byte) override {
    seen_.push_back(byte);
    if (seen_.size() > header_.size())
      seen_.pop_front();
    if (std::vector<std::uint8_t>(seen_.begin(), seen_.end()) == header_ && --frame_ == 0) {
      // Set here, not at attach: a restarted machine forgets the hook of the one before.
      state_.armed = true;
      pc::host::cpu().set_after_run(&after_step);
    }
    peer_->on_byte(t, byte);
  }
  void on_break(pc::machine::Nanos t, bool on) override { peer_->on_break(t, on); }
  void on_format(pc::machine::Nanos t, const pc::machine::LineFormat& f) override {
    peer_->on_format(t, f);
  }
  void on_modem(pc::machine::Nanos t, bool dtr, bool rts) override { peer_->on_modem(t, dtr, rts); }
  pc::machine::Nanos next_event() const override { return peer_->next_event(); }
  void on_time(pc::machine::Nanos t) override { peer_->on_time(t); }
  bool on_exit() override { return peer_->on_exit(); }

 private:
  // Runs after every step of the processor, on the main line and in interrupt routines.
  static void after_step() {
    pc::host::Cpu& cpu = pc::host::cpu();
    if (!state_.armed || state_.stalling || cpu.depth() != 0 || !cpu.interrupt_flag())
      return;
    if (!state_.counting) {
      state_.counting = serial_tx_char_cnt() == 0;
      if (!state_.counting)
        return;
    }
    if (--state_.step > 0)
      return;
    state_.armed = false;
    state_.stalling = true;
    auto& machine = static_cast<pc::host::VirtualCpu&>(cpu);
    state_.at = machine.now();
    machine.run_to(machine.now() + state_.duration);
    state_.stalling = false;
    state_.stalled = true;
  }

  static inline MainLineStall state_;
  pc::machine::LinePeer* peer_;
  std::vector<std::uint8_t> header_;
  std::deque<std::uint8_t> seen_;
  int frame_;
};

}  // namespace test_support

#endif
