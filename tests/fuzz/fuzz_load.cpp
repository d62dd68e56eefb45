// A whole load of the loader, in process on virtual time, with whatever the fuzz input makes
// arrive on COM1: bytes, breaks and pauses, some of them waiting on what the loader sends.
// Invariants: "\nConfiguration Accepted!" is never printed, and no reset command (0x1E) ever
// begins to go out, unless an accept report (10 8F 12 10 03, read as the loader's framer reads
// the line: no byte with a line error is data, and it abandons the packet it fell in) began to
// arrive after the set packet had wholly left the UART. When the loader verifies (~v), neither
// "\nConfiguration Verified!" nor a reset comes without a read-back report (8F 11, its count,
// the image and the checksum) that began to arrive after the read request had left and holds
// the image and checksum the set packet carried. The only failure the machine ends a run with
// is a port it has not (-c3, -c0, a bare -c): exit code 1, its one line, and nothing, not even
// a break, sent on COM1.
//
// Input: a first byte below 0x80 picks the options: its low 6 bits modulo 5 one of none, -b,
// ~j, ~e, ~t, and bit 6 adds ~v; from 0x80 on, its low 7 bits count the bytes that follow as
// the command line, arguments split at 0x00.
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
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/machine/line.h"
#include "quarn/parser.h"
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
// The loader learns that a request (the set packet, the read request) has left when the
// transmitter takes its last character, a character time before the last stop bit: an answer
// whose DLE arrived within one character time before the end may be taken or not; one before
// that never.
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

  // On kStarted, started_id() is the new packet's; on kEnded, id(), payload(), size(),
  // whole() and start() describe the packet that ended.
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
      ended_whole_ = !void_;
      ended_start_ = start_;
      ended_size_ = size_;
      memcpy(ended_, payload_, size_);
      id_ = 0;
      size_ = 0;
      void_ = false;
      return kEnded;
    }
    id_ = b;
    size_ = 0;
    void_ = false;
    start_ = dle_at_;
    return kStarted;
  }
  void lost() {
    void_ = true;
    dle_ = false;
  }
  uint8_t started_id() const { return id_; }
  uint8_t id() const { return ended_id_; }
  const uint8_t* payload() const { return ended_; }
  size_t size() const { return ended_size_; }
  bool whole() const { return ended_whole_; }
  // When the DLE that opened it had arrived (left, for the loader's own frames).
  pc::machine::Nanos start() const { return ended_start_; }

 private:
  static constexpr size_t kLongest = 350;

  void store(uint8_t b) {
    if (size_ < kLongest)
      payload_[size_++] = b;
    else
      void_ = true;
  }
  bool dle_ = false;
  bool void_ = false;
  uint8_t id_ = 0;
  uint8_t payload_[kLongest];
  size_t size_ = 0;
  pc::machine::Nanos dle_at_ = 0;
  pc::machine::Nanos start_ = 0;
  uint8_t ended_id_ = 0;
  uint8_t ended_[kLongest];
  size_t ended_size_ = 0;
  bool ended_whole_ = false;
  pc::machine::Nanos ended_start_ = 0;
};

constexpr uint8_t kSetId = 0x8E;  // the set packet and the read request, by their sub-id
constexpr uint8_t kSetSubId = 0x10;
constexpr uint8_t kReadSubId = 0x11;
constexpr uint8_t kReportId = 0x8F;
constexpr uint8_t kAcceptSubId = 0x12;
constexpr uint8_t kReadBackSubId = 0x11;
constexpr uint8_t kResetId = 0x1E;
// Sub-id and byte count before the image; image and checksum: what a read-back must match.
constexpr size_t kImageAt = 3;
constexpr size_t kImageAndChecksum = 126 + 2;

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
        if (from_loader_.started_id() == kResetId && reset_start_ == pc::machine::kNever)
          reset_start_ = frame_start_;
        break;
      case Deframer::kEnded:
        sent_.push_back({from_loader_.id(),
                         std::vector<uint8_t>(from_loader_.payload(),
                                              from_loader_.payload() + from_loader_.size()),
                         frame_start_, t});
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
  // Each read-back report the loader's framer could read.
  struct ReadBack {
    pc::machine::Nanos start, end;
    std::vector<uint8_t> image;  // image and checksum
  };
  const std::vector<ReadBack>& read_backs() const { return read_backs_; }
  // When the first reset command began to leave the loader (kNever: none did). A frame that
  // began is enough: the program may end before its last characters have left.
  pc::machine::Nanos reset_start() const { return reset_start_; }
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
    if (to_loader_.feed(t, byte) != Deframer::kEnded || !to_loader_.whole() ||
        to_loader_.id() != kReportId || to_loader_.size() == 0)
      return;
    const uint8_t* payload = to_loader_.payload();
    if (payload[0] == kAcceptSubId && to_loader_.size() == 1)
      accepts_.push_back({to_loader_.start(), t});
    if (payload[0] == kReadBackSubId && to_loader_.size() == kImageAt + kImageAndChecksum)
      read_backs_.push_back(
          {to_loader_.start(), t,
           std::vector<uint8_t>(payload + kImageAt, payload + kImageAt + kImageAndChecksum)});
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
  pc::machine::Nanos reset_start_ = pc::machine::kNever;
  std::vector<Frame> sent_;
  std::vector<Accept> accepts_;
  std::vector<ReadBack> read_backs_;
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

// Neither `text` is printed nor a reset command begun without `answer`, which ended at
// `answered` (kNever: never).
void require_answer(const InProcessResult& r, const ScriptPeer& peer, const char* text,
                    pc::machine::Nanos answered, const char* answer) {
  if (r.out.find(text) != std::string::npos && answered == pc::machine::kNever)
    fail(("\"" + std::string(text + 1) + "\" printed without " + answer).c_str(), r);
  if (peer.reset_start() != pc::machine::kNever &&
      (answered == pc::machine::kNever || peer.reset_start() < answered))
    fail((std::string("reset command sent without ") + answer).c_str(), r);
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
    if (const char* option = kOptions[(data[0] & 0x3F) % 5])
      load.args.push_back(option);
    if (data[0] & 0x40)
      load.args.push_back("~v");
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

  // The set packet: the first packet 0x8E whose first payload byte is 0x10. Only an accept
  // that began to arrive once it had wholly left answers it.
  const ScriptPeer::Frame* set = nullptr;
  for (const ScriptPeer::Frame& f : peer.frames()) {
    if (f.id == kSetId && !f.payload.empty() && f.payload[0] == kSetSubId) {
      set = &f;
      break;
    }
  }
  pc::machine::Nanos accepted_at = pc::machine::kNever;
  for (const ScriptPeer::Accept& a : peer.accepts()) {
    if (set && a.start + kSameMoment >= set->end) {
      accepted_at = a.end;
      break;
    }
  }
  require_answer(r, peer, "\nConfiguration Accepted!", accepted_at,
                 "an accept after the set packet had left");
  if (VerifySEEPROMConfig) {
    // The read request after the accept, and the first read-back that began to arrive once it
    // had left and holds what the set packet carried.
    const ScriptPeer::Frame* request = nullptr;
    for (const ScriptPeer::Frame& f : peer.frames()) {
      if (accepted_at != pc::machine::kNever && f.start >= accepted_at && f.id == kSetId &&
          f.payload.size() == 1 && f.payload[0] == kReadSubId) {
        request = &f;
        break;
      }
    }
    pc::machine::Nanos verified_at = pc::machine::kNever;
    for (const ScriptPeer::ReadBack& b : peer.read_backs()) {
      if (request && b.start + kSameMoment >= request->end &&
          set->payload.size() == kImageAt + kImageAndChecksum &&
          std::equal(b.image.begin(), b.image.end(), set->payload.begin() + kImageAt)) {
        verified_at = b.end;
        break;
      }
    }
    require_answer(r, peer, "\nConfiguration Verified!", verified_at,
                   "a read-back of what was sent after the read request had left");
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
