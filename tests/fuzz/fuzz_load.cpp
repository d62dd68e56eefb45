// A whole load of the loader, in process on virtual time, with whatever the fuzz input makes
// arrive on COM1: bytes, breaks and pauses, some of them waiting on what the loader sends.
// Invariants: "\nConfiguration Accepted!" is never printed, and no reset command (0x1E) is
// ever sent, unless an accept report (10 8F 12 10 03, read as the loader's framer reads the
// line: no byte with a line error is data, and it abandons the packet it fell in) began to
// arrive after the set packet had wholly left the UART. The only failure the machine ends a
// run with is a port it has not (-c3, -c0, a bare -c): exit code 1, its one line, and
// nothing, not even a break, sent on COM1.
//
// Input: a first byte below 0x80 picks the options (none, -b, ~j, ~e, ~t); from 0x80 on, its
// low 7 bits count the bytes that follow as the command line, arguments split at 0x00.
// Then a script:
//   F0 n   pause n * 50 ms              F1     a break (arrives as 0x00 with break)
//   F2 b   the byte b, whatever it is   F3     wait until the loader ends one more frame
//   F4     wait until the loader ends one more break pulse
//   F5 b   b with a parity error        F6 b   b with a framing error
//   F7 b c b, and c at the same moment: c overruns b (b is read with OE, c is lost)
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
// The loader learns that the set packet has left at its next turn after the last stop bit,
// a few machine calls after the interrupt that ends its idle. An accept whose DLE arrived
// within one character time before the end may be taken or not; one before that never.
constexpr pc::machine::Nanos kSameMoment = kCharNanos;

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kEtx = 0x03;

// The receive rule of the KOVA link: DLE DLE is a data 0x10, DLE ETX ends the packet, DLE
// and any other byte starts a packet with that id. A packet of more than 350 payload bytes,
// or one a byte of which was lost to a line error, ends unread; after a lost byte the next
// DLE starts a pair.
class Deframer {
 public:
  enum Event { kNothing, kStarted, kEnded };

  // On kEnded, id(), payload(), whole() and start() describe the packet that ended.
  Event feed(pc::machine::Nanos t, uint8_t b) {
    if (!dle_) {
      if (b == kDle) {
        dle_ = true;
        dle_at_ = t;
      } else {
        store(b);
      }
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
      ended_whole_ = !void_;
      ended_start_ = start_;
      id_ = 0;
      payload_.clear();
      void_ = false;
      return kEnded;
    }
    id_ = b;
    payload_.clear();
    void_ = false;
    start_ = dle_at_;
    return kStarted;
  }
  void lost() {
    void_ = true;
    dle_ = false;
  }
  uint8_t id() const { return ended_id_; }
  const std::vector<uint8_t>& payload() const { return ended_; }
  bool whole() const { return ended_whole_; }
  // When the DLE that opened it had arrived (left, for the loader's own frames).
  pc::machine::Nanos start() const { return ended_start_; }

 private:
  void store(uint8_t b) {
    if (payload_.size() < 350)
      payload_.push_back(b);
    else
      void_ = true;
  }
  bool dle_ = false;
  bool void_ = false;
  uint8_t id_ = 0;
  std::vector<uint8_t> payload_;
  pc::machine::Nanos dle_at_ = 0;
  pc::machine::Nanos start_ = 0;
  uint8_t ended_id_ = 0;
  std::vector<uint8_t> ended_;
  bool ended_whole_ = false;
  pc::machine::Nanos ended_start_ = 0;
};

class ScriptPeer : public pc::machine::LinePeer {
 public:
  ScriptPeer(const uint8_t* script, size_t size) : script_(script), size_(size) {}

  void attach(pc::machine::LineHost* host) override {
    host_ = host;
    next_at_ = host->now();
  }

  void on_byte(pc::machine::Nanos t, uint8_t byte) override {
    heard_ = true;
    switch (from_loader_.feed(t, byte)) {
      case Deframer::kStarted:
        // Its DLE began to leave the loader two character times before its id ended.
        frame_start_ = t - 2 * kCharNanos;
        break;
      case Deframer::kEnded:
        sent_.push_back({from_loader_.id(), from_loader_.payload(), frame_start_, t});
        ++frames_;
        wake(t);
        break;
      case Deframer::kNothing:
        break;
    }
  }

  void on_break(pc::machine::Nanos t, bool on) override {
    heard_ = true;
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
    pc::machine::Nanos end;    // its last stop bit left the loader
  };
  const std::vector<Frame>& frames() const { return sent_; }
  // Each accept report the loader's framer could read: when its DLE and its ETX arrived.
  struct Accept {
    pc::machine::Nanos start, end;
  };
  const std::vector<Accept>& accepts() const { return accepts_; }
  // Whether the loader sent anything at all: a byte or a break.
  bool heard() const { return heard_; }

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
    if (flags != 0) {
      to_loader_.lost();
      return;
    }
    if (to_loader_.feed(t, byte) == Deframer::kEnded && to_loader_.whole() &&
        to_loader_.id() == 0x8F && to_loader_.payload().size() == 1 &&
        to_loader_.payload()[0] == 0x12) {
      accepts_.push_back({to_loader_.start(), t});
    }
  }

  // b, then c while b still waits in the receiver: c is lost and b is read with OE.
  void overrun(uint8_t b, uint8_t c) {
    host_->receive(b, 0);
    host_->receive(c, 0);
    to_loader_.lost();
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
      case 0xF5:
      case 0xF6:
        if (pos_ < size_)
          deliver(t, script_[pos_++],
                  op == 0xF5 ? pc::machine::kRxParityError : pc::machine::kRxFramingError);
        break;
      case 0xF7:
        if (pos_ + 1 < size_) {
          overrun(script_[pos_], script_[pos_ + 1]);
          pos_ += 2;
        }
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
  std::vector<Accept> accepts_;
  bool heard_ = false;
};

// "COMn: this machine has no such serial port; it has COM1 and COM2" for a number n other
// than 1 and 2.
bool is_port_refusal(const std::string& line) {
  static const char kHead[] = "COM";
  static const char kTail[] = ": this machine has no such serial port; it has COM1 and COM2";
  if (line.compare(0, sizeof kHead - 1, kHead) != 0)
    return false;
  size_t at = sizeof kHead - 1;
  if (at < line.size() && line[at] == '-')
    ++at;
  size_t digits = at;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9')
    ++at;
  if (at == digits || line.substr(at) != kTail)
    return false;
  std::string number = line.substr(sizeof kHead - 1, at - (sizeof kHead - 1));
  return number != "1" && number != "2";
}

[[noreturn]] void fail(const char* what, const InProcessResult& r) {
  fprintf(stderr, "%s\nexit code %d, failure '%s', console:\n%s\n", what, r.exit_code,
          r.failure.c_str(), r.out.c_str());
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

  // The set packet: packet 0x8E whose first payload byte is 0x10. Only an accept that began
  // to arrive once it had wholly left answers it.
  pc::machine::Nanos set_end = pc::machine::kNever;
  for (const ScriptPeer::Frame& f : peer.frames()) {
    if (f.id == 0x8E && !f.payload.empty() && f.payload[0] == 0x10 &&
        set_end == pc::machine::kNever)
      set_end = f.end;
  }
  pc::machine::Nanos accepted_at = pc::machine::kNever;
  for (const ScriptPeer::Accept& a : peer.accepts()) {
    if (set_end != pc::machine::kNever && a.start + kSameMoment >= set_end) {
      accepted_at = a.end;
      break;
    }
  }
  if (r.out.find("\nConfiguration Accepted!") != std::string::npos &&
      accepted_at == pc::machine::kNever)
    fail("success reported without an accept after the set packet had left", r);
  for (const ScriptPeer::Frame& f : peer.frames()) {
    if (f.id == 0x1E && (accepted_at == pc::machine::kNever || f.start < accepted_at))
      fail("reset command sent without an accept after the set packet had left", r);
  }
  if (r.exit_code < 0 || r.exit_code > 2)
    fail("exit code outside 0..2", r);
  if (!r.failure.empty()) {
    if (!is_port_refusal(r.failure))
      fail(("machine failure other than a port it has not: " + r.failure).c_str(), r);
    if (r.exit_code != 1)
      fail("port refused with an exit code other than 1", r);
    if (peer.heard())
      fail("something sent on COM1 before the port was refused", r);
  }
  return r;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  play_load(data, size);
  return 0;
}
