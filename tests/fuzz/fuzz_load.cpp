// A whole load of the loader, in process on virtual time, with whatever the fuzz input makes
// arrive on COM1: bytes, breaks and pauses, some of them waiting on what the loader sends.
// Invariants: "\nConfiguration Accepted!" is never printed, and no reset command (0x1E) is
// ever sent, unless an accept report (10 8F 12 10 03, read as the loader's framer reads the
// line) arrived after the set packet went out.
//
// Input: a first byte below 0x80 picks the options (none, -b, ~j, ~e, ~t); from 0x80 on, its
// low 7 bits count the bytes that follow as the command line, arguments split at 0x00.
// Then a script:
//   F0 n   pause n * 50 ms              F1     a break (arrives as 0x00 with break)
//   F2 b   the byte b, whatever it is   F3     wait until the loader ends one more frame
//   F4     wait until the loader ends one more break pulse
//   other  that byte
// Bytes follow each other at one character time (9600 baud, 8O1).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "pc/machine/line.h"
#include "tests/support/load_in_process.h"

using test_support::InProcessLoad;
using test_support::InProcessResult;
using test_support::load_in_process;

namespace {

constexpr pc::machine::Nanos kCharNanos = (11 * 1000000000LL + 4800) / 9600;
constexpr pc::machine::Nanos kPauseUnit = 50 * 1000000LL;
// While the receiver still holds the last byte, the next one waits a character time and tries
// again, as a tty line does: no byte is lost to an overrun, so the line's bytes are what the
// loader reads. A port nobody reads (simulation, another COM port) costs one try a character.
constexpr pc::machine::Nanos kRetry = kCharNanos;
// An accept whose last byte lands between the last port service of the pause before the set
// packet and the set packet itself (a few machine calls) is served in the answer wait, as
// the loader's waits are built. One character time bounds that gap.
constexpr pc::machine::Nanos kSameMoment = kCharNanos;

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;

// The receive rule of the KOVA link: DLE DLE is a data 0x10, DLE ETX ends the packet, DLE
// and any other byte starts a packet with that id.
class Deframer {
 public:
  enum Event { kNothing, kStarted, kEnded };

  // On kEnded, id() and payload() describe the packet that ended.
  Event feed(uint8_t b) {
    if (!dle_) {
      if (b == kDle)
        dle_ = true;
      else
        store(b);
      return kNothing;
    }
    dle_ = false;
    if (b == kDle) {
      store(b);
      return kNothing;
    }
    if (b == kEtx) {
      ended_id_ = id_;
      ended_ = payload_;
      id_ = 0;
      payload_.clear();
      return kEnded;
    }
    id_ = b;
    payload_.clear();
    return kStarted;
  }
  uint8_t id() const { return ended_id_; }
  const std::vector<uint8_t>& payload() const { return ended_; }

 private:
  void store(uint8_t b) {
    if (payload_.size() < 350)
      payload_.push_back(b);
  }
  bool dle_ = false;
  uint8_t id_ = 0;
  std::vector<uint8_t> payload_;
  uint8_t ended_id_ = 0;
  std::vector<uint8_t> ended_;
};

class ScriptPeer : public pc::machine::LinePeer {
 public:
  ScriptPeer(const uint8_t* script, size_t size) : script_(script), size_(size) {}

  void attach(pc::machine::LineHost* host) override {
    host_ = host;
    next_at_ = host->now();
  }

  void on_byte(pc::machine::Nanos t, uint8_t byte) override {
    switch (from_loader_.feed(byte)) {
      case Deframer::kStarted:
        // Its DLE began to leave the loader two character times before its id ended.
        frame_start_ = t - 2 * kCharNanos;
        break;
      case Deframer::kEnded:
        sent_.push_back({from_loader_.id(), from_loader_.payload(), frame_start_});
        ++frames_;
        wake(t);
        break;
      case Deframer::kNothing:
        break;
    }
  }

  void on_break(pc::machine::Nanos t, bool on) override {
    if (!on) {
      ++pulses_;
      wake(t);
    }
  }

  pc::machine::Nanos next_event() const override { return next_at_; }

  void on_time(pc::machine::Nanos t) override {
    while (next_at_ <= t) {
      if (!step(t))
        return;
    }
  }

  struct Frame {
    uint8_t id;
    std::vector<uint8_t> payload;
    pc::machine::Nanos start;  // its first byte began to leave the loader
  };
  const std::vector<Frame>& frames() const { return sent_; }
  // When each accept report the loader's framer could read ended.
  const std::vector<pc::machine::Nanos>& accepts() const { return accepts_; }

 private:
  enum Wait { kNone, kFrame, kPulse };

  void wake(pc::machine::Nanos t) {
    if ((waiting_ == kFrame && frames_ > wait_from_) ||
        (waiting_ == kPulse && pulses_ > wait_from_)) {
      waiting_ = kNone;
      next_at_ = t + kCharNanos;
    }
  }

  void deliver(pc::machine::Nanos t, uint8_t byte, uint8_t flags) {
    host_->receive(byte, flags);
    if (to_loader_.feed(byte) == Deframer::kEnded && to_loader_.id() == 0x8F &&
        to_loader_.payload().size() == 1 && to_loader_.payload()[0] == 0x12) {
      accepts_.push_back(t);
    }
  }

  // One step of the script at `t`; false when nothing is left to do before an event.
  bool step(pc::machine::Nanos t) {
    if (pos_ >= size_) {
      next_at_ = pc::machine::kNever;
      return false;
    }
    uint8_t op = script_[pos_];
    bool sends = op < 0xF0 || op > 0xF4 || op == 0xF1 || op == 0xF2;
    if (sends && !host_->receiver_ready()) {
      next_at_ = t + kRetry;
      return true;
    }
    ++pos_;
    switch (op) {
      case 0xF0: {
        uint8_t n = pos_ < size_ ? script_[pos_++] : 0;
        next_at_ = t + n * kPauseUnit;
        return true;
      }
      case 0xF1:
        deliver(t, 0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError);
        break;
      case 0xF2:
        if (pos_ < size_)
          deliver(t, script_[pos_++], 0);
        break;
      case 0xF3:
      case 0xF4:
        waiting_ = op == 0xF3 ? kFrame : kPulse;
        wait_from_ = op == 0xF3 ? frames_ : pulses_;
        next_at_ = pc::machine::kNever;
        return false;
      default:
        deliver(t, op, 0);
        break;
    }
    next_at_ = t + kCharNanos;
    return true;
  }

  const uint8_t* script_;
  size_t size_;
  size_t pos_ = 0;
  pc::machine::LineHost* host_ = nullptr;
  pc::machine::Nanos next_at_ = pc::machine::kNever;
  Wait waiting_ = kNone;
  int wait_from_ = 0;
  int frames_ = 0;
  int pulses_ = 0;
  Deframer from_loader_;
  Deframer to_loader_;
  pc::machine::Nanos frame_start_ = 0;
  std::vector<Frame> sent_;
  std::vector<pc::machine::Nanos> accepts_;
};

[[noreturn]] void fail(const char* what, const InProcessResult& r) {
  fprintf(stderr, "%s\nexit code %d, console:\n%s\n", what, r.exit_code, r.out.c_str());
  abort();
}

}  // namespace

// Plays `data` as a load and aborts on a broken promise; returns what the loader did.
InProcessResult play_load(const uint8_t* data, size_t size) {
  static const char* const kOptions[] = {nullptr, "-b", "~j", "~e", "~t"};
  if (size == 0)
    return {};
  InProcessLoad load;
  size_t script = 1;
  if (data[0] < 0x80) {
    if (const char* option = kOptions[data[0] % 5])
      load.args.push_back(option);
  } else {
    size_t end = 1 + (data[0] & 0x7F);
    if (end > size)
      end = size;
    std::string text(reinterpret_cast<const char*>(data + 1), end - 1);
    size_t from = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == '\0') {
        load.args.push_back(text.substr(from, i - from));
        from = i + 1;
      }
    }
    script = end;
  }
  ScriptPeer peer(data + script, size - script);
  load.com1 = &peer;
  load.keys = "   n";
  InProcessResult r = load_in_process(load);

  // The set packet: packet 0x8E whose first payload byte is 0x10.
  pc::machine::Nanos set_start = pc::machine::kNever;
  for (const ScriptPeer::Frame& f : peer.frames()) {
    if (f.id == 0x8E && !f.payload.empty() && f.payload[0] == 0x10 &&
        set_start == pc::machine::kNever)
      set_start = f.start;
  }
  pc::machine::Nanos accepted_at = pc::machine::kNever;
  for (pc::machine::Nanos t : peer.accepts()) {
    if (set_start != pc::machine::kNever && t + kSameMoment >= set_start) {
      accepted_at = t;
      break;
    }
  }
  if (r.out.find("\nConfiguration Accepted!") != std::string::npos &&
      accepted_at == pc::machine::kNever)
    fail("success reported without an accept after the set packet", r);
  for (const ScriptPeer::Frame& f : peer.frames()) {
    if (f.id == 0x1E && (accepted_at == pc::machine::kNever || f.start < accepted_at))
      fail("reset command sent without an accept after the set packet", r);
  }
  if (r.exit_code < 0 || r.exit_code > 2)
    fail("exit code outside 0..2", r);
  return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  play_load(data, size);
  return 0;
}
