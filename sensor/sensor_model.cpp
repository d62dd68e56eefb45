// The sensor model itself: power-on, boot and restart, the KOVA packet handling and the
// image store, driven by its events in time. The break burst detector, the record and the
// damage the scenarios do live beside it, each in its own file.
#include <algorithm>
#include <array>
#include <utility>

#include "sensor/burst_detector.h"
#include "sensor/fault_injection.h"
#include "sensor/kova.h"
#include "sensor/record.h"
#include "sensor/scenario.h"
#include "sensor/sensor.h"
#include "sensor/transmitter.h"

namespace sensor {
namespace {

using pc::machine::kNever;
using pc::machine::Nanos;

// The sub-id, two bytes of count and the 128 stored bytes: 131 in all.
constexpr std::size_t kSetPayload = 3 + kova::kStoredBytes;
constexpr std::uint16_t kStoredCount = kova::kStoredBytes;
// stores-wrong changes this bit of this image byte, one the six variants' images all differ
// by somewhere else, so the damage shows as a checksum that no longer fits.
constexpr std::size_t kStoresWrongAt = 14;
constexpr std::uint8_t kStoresWrongBit = 0x01;
// Set packets it is still writing; one more is not taken ("busy") until the oldest answered.
constexpr std::size_t kMaxPendingAnswers = 4;

const pc::machine::LineFormat kLineFormat = {9600, 8, 'O', 1};

using Stored = Eeprom;
static_assert(kEepromBytes == kova::kStoredBytes, "the EEPROM holds what a set packet stores");

// Looks at all 128 bytes, the two checksum bytes included.
bool all_erased(const Stored& s) {
  return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// What the sensor made of a received frame.
enum class Action { kNone, kVersion, kSet, kErase, kBadSet, kBusy, kRead, kReset, kIgnored };

// These words are written to the record, whose form is fixed for the tests that parse it, so a
// change here must be made there too.
const char* action_name(Action a) {
  switch (a) {
    case Action::kNone:
      return "none";
    case Action::kVersion:
      return "version";
    case Action::kSet:
      return "set";
    case Action::kErase:
      return "erase";
    case Action::kBadSet:
      return "bad-set";
    case Action::kBusy:
      return "busy";
    case Action::kRead:
      return "read";
    case Action::kReset:
      return "reset";
    case Action::kIgnored:
      return "ignored";
  }
  return "?";
}

// Runs on the times it is handed, with no clock of its own beyond the host's now() at attach. Each
// line event first calls run_until, so that whatever was due by then is done before the event is
// looked at. A timer set to kNever is off.
class Model final : public SensorModel {
 public:
  explicit Model(const Scenario& s) : s_(s), faults_(s), rx_(kRxCapacity) { store_.fill(0xFF); }

  void attach(pc::machine::LineHost* host) override;
  void on_byte(Nanos t, std::uint8_t byte) override;
  void on_break(Nanos t, bool on) override;
  void on_format(Nanos t, const pc::machine::LineFormat& f) override;
  void on_modem(Nanos t, bool dtr, bool rts) override;
  Nanos next_event() const override;
  void on_time(Nanos t) override { run_until(t); }

  Eeprom eeprom() const override { return store_; }
  void set_eeprom(const Eeprom& contents) override { store_ = contents; }

  std::string record_text() const override { return record_.text(); }
  void set_record_limit(std::size_t bytes) override { record_.set_memory_limit(bytes); }
  bool stream_record(const std::string& who, const std::string& path, std::string* error) override {
    return record_.stream_to(who, path, error);
  }
  bool finish_record(std::string* error) override { return record_.finish(error); }
  void set_record_listener(std::function<void(const std::string&)> listener) override {
    record_.set_listener(std::move(listener));
  }
  void on_rx_error(Nanos t, std::uint8_t byte) override;

 private:
  enum class Mode { kText, kBoot, kKova };
  // A verdict owed for a set packet. The image travels with it and reaches store_ only when the
  // answer falls due, so a restart before then leaves the EEPROM as it was.
  struct Answer {
    Nanos due;
    std::uint8_t sub;
    bool store;
    Stored data;
  };

  void run_until(Nanos t);
  void tx_done(Nanos t);
  void text_due(Nanos t);
  void boot(Nanos t);
  void close_burst(Nanos t);
  void answer_due(Nanos t);

  void rx_error(Nanos t, std::uint8_t byte);
  void restart(Nanos t, const char* cause);
  void rx_frame(Nanos t, kova::Frame& f);
  Action act(Nanos t, const kova::Frame& f);
  Action check_set(Nanos t, const kova::Frame& f);
  void send(Nanos t, std::uint8_t id, std::vector<std::uint8_t> payload, const char* what);
  void note_dropped(Nanos t);
  // A receiver checks only the first stop bit, so the number of stop bits never matters.
  bool format_ok() const {
    if (!host_)
      return false;
    pc::machine::LineFormat f = host_->format();
    return f.baud == kLineFormat.baud && f.data_bits == kLineFormat.data_bits &&
           f.parity == kLineFormat.parity;
  }
  const char* mode_name() const;

  // A reference, not a copy: the scenario must outlive the model, as the entries of the static
  // table do.
  const Scenario& s_;
  FaultInjector faults_;
  pc::machine::LineHost* host_ = nullptr;
  Mode mode_ = Mode::kText;

  Nanos text_at_ = kNever;
  Nanos boot_at_ = kNever;
  Transmitter tx_;
  std::vector<Answer> answers_;

  BurstDetector bursts_;
  int forced_restarts_ = 0;
  bool stuck_ = false;  // restarted and never comes up again

  kova::Deframer rx_;
  Stored store_;
  Record record_;
};

void Model::attach(pc::machine::LineHost* host) {
  host_ = host;
  if (!s_.present)
    return;
  Nanos t = host_->now();
  // A binary start goes through kBoot as well, so it sends its version report from boot() like any
  // other start.
  if (s_.starts_binary) {
    mode_ = Mode::kBoot;
    boot_at_ = t + s_.boot_delay;
  } else {
    mode_ = Mode::kText;
    text_at_ = t + kTextInterval;
  }
  faults_.power_on(t);
  record_.event(t, "power")
      .name("scenario", s_.name)
      .name("mode", s_.starts_binary ? "kova" : "text");
}

Nanos Model::next_event() const {
  Nanos n = kNever;
  for (Nanos at : {text_at_, faults_.noise_at(), boot_at_, bursts_.close_at(), tx_.done_at()}) {
    if (at < n)
      n = at;
  }
  for (const Answer& a : answers_) {
    if (a.due < n)
      n = a.due;
  }
  return n;
}

// Handles each event at its own time n, not at t: called 2.5 s after a text-mode power-on, it
// sends the text line at 1 s and at 2 s. Each handler must move or clear the timer that brought it
// here, or this loop would never end.
void Model::run_until(Nanos t) {
  for (;;) {
    Nanos n = next_event();
    if (n > t)
      return;
    // One handler per turn, in a fixed order for events due at the same time.
    if (tx_.done_at() == n) {
      tx_done(n);
    } else if (bursts_.close_at() == n) {
      close_burst(n);
    } else if (boot_at_ == n) {
      boot(n);
    } else if (text_at_ == n) {
      text_due(n);
    } else if (faults_.noise_at() == n) {
      faults_.noise_due(n, record_, tx_);
      note_dropped(n);
    } else {
      // Only an answer can be left, since n is the least of the timers tested above and the
      // answers' due times. The search in answer_due has no end check and relies on this.
      answer_due(n);
    }
  }
}

void Model::tx_done(Nanos) {
  Transmitter::Item item = tx_.done();
  std::uint8_t flags = item.flags;
  // Compared as each character finishes, so a format change in the middle of a packet marks only
  // the characters that finish while the formats differ.
  if (!format_ok())
    flags |= pc::machine::kRxFramingError;
  host_->receive(item.byte, flags);
}

void Model::text_due(Nanos t) {
  text_at_ = t + kTextInterval;
  // The 1 taken off leaves out the string's closing zero byte.
  std::vector<std::uint8_t> bytes(kTextLine, kTextLine + sizeof kTextLine - 1);
  record_.event(t, "text").num("len", bytes.size());
  tx_.queue(t, bytes);
  note_dropped(t);
}

void Model::boot(Nanos t) {
  boot_at_ = kNever;
  mode_ = Mode::kKova;
  record_.event(t, "boot");
  send(t, kova::kIdVersionReport, std::vector<std::uint8_t>(kVersionReport, kVersionReport + 10),
       "version");
}

// Only writes the burst down; the restart it may have forced was done in on_break, at the end of
// the pulse that forced it.
void Model::close_burst(Nanos t) {
  Burst b = bursts_.close();
  record_.event(t, "burst")
      .num("start", b.start)
      .num("end", b.end)
      .num("pulses", b.pulses)
      .num("counted", b.counted)
      .flag("forced", b.forced);
}

void Model::answer_due(Nanos t) {
  std::size_t i = 0;
  // Takes the first match, so answers due at the same time go out in the order their set packets
  // came.
  while (answers_[i].due != t)
    ++i;
  Answer a = answers_[i];
  answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
  if (a.store) {
    store_ = a.data;
    record_.event(t, "image")
        .flag("erased", all_erased(store_))
        .hex16("checksum", static_cast<std::uint16_t>(store_[126] << 8 | store_[127]))
        .digits("data", store_.data(), store_.size());
  }
  send(t, kova::kIdReport, {a.sub}, a.sub == kova::kSubAccepted ? "accepted" : "rejected");
}

void Model::on_byte(Nanos t, std::uint8_t byte) {
  run_until(t);
  if (!s_.present)
    return;
  if (!format_ok()) {
    rx_error(t, byte);
    return;
  }
  if (faults_.loses_received())
    return;
  kova::Frame f;
  kova::Deframer::Result r = rx_.feed(byte, &f);
  // Tested apart from r.started, so that a byte reported as both ending one frame and starting
  // another is handled for both, the ended frame first.
  if (r.ended)
    rx_frame(t, f);
  if (r.started) {
    std::size_t stray = rx_.take_stray();
    if (stray != 0)
      record_.event(t, "stray").num("bytes", stray);
  }
}

void Model::on_rx_error(Nanos t, std::uint8_t byte) {
  run_until(t);
  if (s_.present)
    rx_error(t, byte);
}

void Model::rx_error(Nanos t, std::uint8_t byte) {
  record_.event(t, "rxerror").hex("byte", byte);
  kova::Frame f;
  // The abandoned frame still gets its record line, but its status is not kOk, so rx_frame does
  // not act on it.
  if (rx_.abandon(kova::FrameStatus::kError, &f))
    rx_frame(t, f);
}

void Model::on_break(Nanos t, bool on) {
  run_until(t);
  if (!s_.present)
    return;
  if (on) {
    if (!bursts_.begin(t))
      return;
    kova::Frame f;
    if (rx_.abandon(kova::FrameStatus::kBreak, &f))
      rx_frame(t, f);
    // No boot while the line is held in break; the end of the pulse sets the timer again. With the
    // default delay, a pulse ending at 1000 ms sets the boot for 1725 ms; one from 1400 to 1500 ms
    // moves it to 2225 ms.
    if (mode_ == Mode::kBoot)
      boot_at_ = kNever;
    return;
  }
  Pulse p;
  if (!bursts_.end(t, &p))
    return;
  record_.event(t, "break").num("start", p.start).num("width", p.width).flag("counted", p.counted);
  if (p.forces) {
    // Counted before restart, which compares the count with boots_allowed. A reset command is not
    // counted.
    ++forced_restarts_;
    restart(t, "burst");
  }
  // Reached by any pulse that ends during a boot, counting or not, so each one puts the boot off.
  // A stuck sensor keeps its timer off.
  if (mode_ == Mode::kBoot && !stuck_)
    boot_at_ = t + s_.boot_delay;
}

void Model::on_format(Nanos t, const pc::machine::LineFormat& f) {
  run_until(t);
  if (!s_.present)
    return;
  record_.event(t, "format")
      .num("baud", f.baud)
      .num("bits", f.data_bits)
      .name("parity", std::string(1, f.parity))
      .num("stop", f.stop_bits);
}

void Model::on_modem(Nanos t, bool dtr, bool rts) {
  run_until(t);
  if (!s_.present)
    return;
  record_.event(t, "modem").flag("dtr", dtr).flag("rts", rts);
}

void Model::restart(Nanos t, const char* cause) {
  record_.event(t, "restart").name("cause", cause);
  mode_ = Mode::kBoot;
  text_at_ = kNever;
  answers_.clear();
  tx_.drop_queued();
  // With boots_allowed 2, the third forced restart gives 3 > 2 and the sensor stays in kBoot,
  // where no frame is acted on, so a reset command cannot free it. 0 sets no bound.
  stuck_ = s_.boots_allowed > 0 && forced_restarts_ > s_.boots_allowed;
  // With a break still on, the timer is left to on_break, which sets it when the pulse ends.
  boot_at_ = (stuck_ || bursts_.on()) ? kNever : t + s_.boot_delay;
}

void Model::rx_frame(Nanos t, kova::Frame& f) {
  // Done before act, so that the checks see the damaged payload and a set packet can fail on it.
  faults_.damage_received(f);
  Action action = Action::kNone;
  if (f.status == kova::FrameStatus::kOk && mode_ == Mode::kKova)
    action = act(t, f);
  // The mode is read before restart can change it, so a reset command is recorded with mode=kova.
  record_.event(t, "frame")
      .hex("id", f.id)
      .num("len", f.length)
      .num("wire", f.wire)
      .name("status", kova::status_name(f.status))
      .name("mode", mode_name())
      .name("action", action_name(action));
  // Acting comes after the frame's own line, so that the record reads cause, then effect.
  if (action == Action::kVersion) {
    send(t, kova::kIdVersionReport, std::vector<std::uint8_t>(kVersionReport, kVersionReport + 10),
         "version");
  } else if (action == Action::kRead && s_.answers_read) {
    // The count goes high byte first, 0x00 then 0x80, as check_set reads it, so the payload has
    // the same 131-byte layout as a set packet's.
    std::vector<std::uint8_t> p = {kova::kSubImage, kStoredCount >> 8, kStoredCount & 0xFF};
    p.insert(p.end(), store_.begin(), store_.end());
    send(t, kova::kIdReport, p, "image");
  } else if (action == Action::kReset) {
    restart(t, "reset");
  }
}

Action Model::act(Nanos t, const kova::Frame& f) {
  const std::vector<std::uint8_t>& p = f.payload;
  if (f.id == kova::kIdVersionRequest && p.empty())
    return Action::kVersion;
  if (f.id == kova::kIdReset && p.size() == 1 && p[0] == kova::kResetKey)
    return Action::kReset;
  if (f.id == kova::kIdCommand && p.size() == 1 && p[0] == kova::kSubImage)
    return Action::kRead;
  // A set packet of any length goes on to check_set, so that one of the wrong size is rejected
  // rather than ignored. The test for empty must come before p[0] is read.
  if (f.id == kova::kIdCommand && !p.empty() && p[0] == kova::kSubSet)
    return check_set(t, f);
  return Action::kIgnored;
}

Action Model::check_set(Nanos t, const kova::Frame& f) {
  const std::vector<std::uint8_t>& p = f.payload;
  Answer a;
  a.due = t + s_.write_delay;
  a.sub = kova::kSubRejected;
  a.store = false;
  // Returns with nothing queued, so a busy sensor sends no verdict for this packet, not even a
  // reject.
  if (answers_.size() >= kMaxPendingAnswers)
    return Action::kBusy;
  Action action = Action::kBadSet;
  // The size is tested first, so p[1] and p[2] are read only when they exist and the copy below
  // fills a.data exactly.
  if (p.size() == kSetPayload && (p[1] << 8 | p[2]) == kStoredCount) {
    std::copy(p.begin() + 3, p.end(), a.data.begin());
    std::uint16_t sent = static_cast<std::uint16_t>(a.data[126] << 8 | a.data[127]);
    // Must come before the checksum test, which an erasure would fail: 126 bytes 0xFF give 0xA566,
    // not the 0xFFFF that follows them.
    if (all_erased(a.data)) {
      action = Action::kErase;
    } else if (kova::image_checksum(a.data.data()) == sent) {
      action = Action::kSet;
    }
  }
  if (action != Action::kBadSet) {
    a.sub = kova::kSubAccepted;
    a.store = true;
    // Changed after the checks, so the sensor still answers accepted and only a later read shows
    // the difference. An erasure is changed too: its byte 14 becomes 0xFE, and the image line says
    // erased=0.
    if (s_.stores_wrong)
      a.data[kStoresWrongAt] ^= kStoresWrongBit;
  }
  if (s_.set_answer == SetAnswer::kReject) {
    a.sub = kova::kSubRejected;
    a.store = false;
  }
  // With kNone the image is not stored either, as storing is part of the answer, though the
  // frame's line still says set or erase.
  if (s_.set_answer != SetAnswer::kNone)
    answers_.push_back(a);
  return action;
}

// The payload is a copy, so the damage never reaches kVersionReport or store_. It is done before
// framing, so the frame is built around what is left: under drop-bytes the 10-byte version report
// is recorded with len=9.
void Model::send(Nanos t, std::uint8_t id, std::vector<std::uint8_t> payload, const char* what) {
  faults_.before_send(t, record_, tx_);
  faults_.damage_sent(payload);
  std::vector<std::uint8_t> wire = kova::frame(id, payload);
  record_.event(t, "send")
      .hex("id", id)
      .num("len", payload.size())
      .num("wire", wire.size())
      .name("what", what);
  faults_.queue_sent(t, wire, record_, tx_);
  note_dropped(t);
}

// Called after something is queued, so that the loss is recorded at the time of the bytes that did
// not fit.
void Model::note_dropped(Nanos t) {
  std::size_t n = tx_.take_dropped();
  if (n != 0)
    record_.event(t, "txdrop").num("bytes", n);
}

const char* Model::mode_name() const {
  switch (mode_) {
    case Mode::kText:
      return "text";
    case Mode::kBoot:
      return "boot";
    case Mode::kKova:
      return "kova";
  }
  return "?";
}

}  // namespace

// An empty name means the default scenario. `error` may be null, and is left alone on success.
std::unique_ptr<SensorModel> make_sensor(const std::string& scenario, std::string* error) {
  const Scenario* s = find_scenario(scenario.empty() ? "default" : scenario.c_str());
  if (!s) {
    if (error)
      *error = "unknown sensor scenario '" + scenario + "'";
    return nullptr;
  }
  return std::make_unique<Model>(*s);
}

std::vector<std::pair<std::string, std::string>> scenarios() {
  std::size_t n = 0;
  const Scenario* all = all_scenarios(&n);
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < n; ++i)
    out.emplace_back(all[i].name, all[i].description);
  return out;
}

}  // namespace sensor
