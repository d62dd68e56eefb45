// The sensor model: break burst detection, boot, the KOVA packet handling and the record.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <utility>

#include "sensor/kova.h"
#include "sensor/scenario.h"
#include "sensor/sensor.h"

namespace sensor {
namespace {

using pcm::kNever;
using pcm::Nanos;

constexpr std::uint8_t kIdVersionRequest = 0x1F;
constexpr std::uint8_t kIdVersionReport = 0x45;
constexpr std::uint8_t kIdReset = 0x1E;
constexpr std::uint8_t kResetKey = 0x4B;
constexpr std::uint8_t kIdCommand = 0x8E;
constexpr std::uint8_t kIdReport = 0x8F;
constexpr std::uint8_t kSubSet = 0x10;
constexpr std::uint8_t kSubImage = 0x11;
constexpr std::uint8_t kSubAccepted = 0x12;
constexpr std::uint8_t kSubRejected = 0x13;
constexpr std::size_t kSetPayload = 3 + kova::kStoredBytes;
constexpr std::uint16_t kStoredCount = kova::kStoredBytes;
constexpr std::size_t kCorruptAt = 20;
constexpr std::size_t kLongPayload = 400;
constexpr std::size_t kStormBytes = 256;
constexpr Nanos kTxBreakWidth = 3 * kCharNanos;

const pcm::LineFormat kLineFormat = {9600, 8, 'O', 1};

using Stored = std::array<std::uint8_t, kova::kStoredBytes>;

// What the sensor made of a received frame.
enum class Action { kNone, kVersion, kSet, kErase, kBadSet, kRead, kReset, kIgnored };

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
    case Action::kRead:
      return "read";
    case Action::kReset:
      return "reset";
    case Action::kIgnored:
      return "ignored";
  }
  return "?";
}

class Model final : public SensorModel {
 public:
  explicit Model(const Scenario& s) : s_(s), rx_(kRxCapacity) { store_.fill(0xFF); }

  void attach(pcm::LineHost* host) override;
  void on_byte(Nanos t, std::uint8_t byte) override;
  void on_break(Nanos t, bool on) override;
  void on_format(Nanos t, const pcm::LineFormat& f) override;
  void on_modem(Nanos t, bool dtr, bool rts) override;
  Nanos next_event() const override;
  void on_time(Nanos t) override { run_until(t); }

  std::string record_text() const override { return record_; }
  bool write_record(const std::string& path) const override;
  void set_record_listener(std::function<void(const std::string&)> listener) override {
    listener_ = std::move(listener);
  }
  void on_rx_error(Nanos t, std::uint8_t byte) override;

 private:
  enum class Mode { kText, kBoot, kKova };
  struct TxItem {
    std::uint8_t byte;
    std::uint8_t flags;
    Nanos width;
  };
  struct Answer {
    Nanos due;
    std::uint8_t sub;
    bool store;
    Stored data;
  };

  void run_until(Nanos t);
  void tx_done(Nanos t);
  void text_due(Nanos t);
  void noise_due(Nanos t);
  void boot(Nanos t);
  void close_burst(Nanos t);
  void answer_due(Nanos t);

  void rx_error(Nanos t, std::uint8_t byte);
  void restart(Nanos t, const char* cause);
  void rx_frame(Nanos t, kova::Frame& f);
  Action act(Nanos t, const kova::Frame& f);
  Action check_set(Nanos t, const kova::Frame& f);
  void send(Nanos t, std::uint8_t id, std::vector<std::uint8_t> payload, const char* what);
  void send_extras(Nanos t);
  void queue(Nanos t, const std::vector<std::uint8_t>& bytes);
  void queue_item(Nanos t, TxItem item);
  // A receiver checks only the first stop bit, so the number of stop bits never matters.
  bool format_ok() const {
    if (!host_)
      return false;
    pcm::LineFormat f = host_->format();
    return f.baud == kLineFormat.baud && f.data_bits == kLineFormat.data_bits &&
           f.parity == kLineFormat.parity;
  }

  void line(Nanos t, const char* kind, const std::string& fields = std::string());
  static std::string hex2(std::uint8_t b);
  const char* mode_name() const;

  const Scenario& s_;
  pcm::LineHost* host_ = nullptr;
  Mode mode_ = Mode::kText;

  Nanos text_at_ = kNever;
  Nanos noise_at_ = kNever;
  Nanos boot_at_ = kNever;
  Nanos burst_close_at_ = kNever;
  Nanos tx_at_ = kNever;  // the front of tx_ is on the wire and ends then
  std::deque<TxItem> tx_;
  std::vector<Answer> answers_;

  bool break_on_ = false;
  Nanos break_start_ = 0;
  bool in_burst_ = false;
  Nanos burst_start_ = 0;
  Nanos burst_end_ = 0;
  int burst_pulses_ = 0;
  int burst_counted_ = 0;
  bool burst_forced_ = false;
  int forced_restarts_ = 0;
  bool stuck_ = false;  // restarted and never comes up again

  kova::Deframer rx_;
  std::size_t rx_bytes_ = 0;
  Stored store_;
  std::uint32_t lcg_ = 12345;
  std::string record_;
  std::function<void(const std::string&)> listener_;
};

void Model::attach(pcm::LineHost* host) {
  host_ = host;
  if (!s_.present)
    return;
  Nanos t = host_->now();
  if (s_.starts_binary) {
    mode_ = Mode::kBoot;
    boot_at_ = t + s_.boot_delay;
  } else {
    mode_ = Mode::kText;
    text_at_ = t + kTextInterval;
  }
  if (s_.noise)
    noise_at_ = t + kNoiseInterval;
  line(t, "power",
       std::string("scenario=") + s_.name + " mode=" + (s_.starts_binary ? "kova" : "text"));
}

Nanos Model::next_event() const {
  Nanos n = kNever;
  for (Nanos at : {text_at_, noise_at_, boot_at_, burst_close_at_, tx_at_}) {
    if (at < n)
      n = at;
  }
  for (const Answer& a : answers_) {
    if (a.due < n)
      n = a.due;
  }
  return n;
}

void Model::run_until(Nanos t) {
  for (;;) {
    Nanos n = next_event();
    if (n > t)
      return;
    // One handler per turn, in a fixed order for events due at the same time.
    if (tx_at_ == n) {
      tx_done(n);
    } else if (burst_close_at_ == n) {
      close_burst(n);
    } else if (boot_at_ == n) {
      boot(n);
    } else if (text_at_ == n) {
      text_due(n);
    } else if (noise_at_ == n) {
      noise_due(n);
    } else {
      answer_due(n);
    }
  }
}

void Model::tx_done(Nanos t) {
  TxItem item = tx_.front();
  tx_.pop_front();
  std::uint8_t flags = item.flags;
  if (!format_ok())
    flags |= pcm::kRxFramingError;
  tx_at_ = tx_.empty() ? kNever : t + tx_.front().width;
  host_->receive(item.byte, flags);
}

void Model::text_due(Nanos t) {
  text_at_ = t + kTextInterval;
  std::vector<std::uint8_t> bytes(kTextLine, kTextLine + sizeof kTextLine - 1);
  line(t, "text", "len=" + std::to_string(bytes.size()));
  queue(t, bytes);
}

void Model::noise_due(Nanos t) {
  noise_at_ = t + kNoiseInterval;
  if (!tx_.empty())
    return;
  lcg_ = lcg_ * 1103515245u + 12345u;
  std::size_t n = 1 + (lcg_ >> 16) % 6;
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < n) {
    lcg_ = lcg_ * 1103515245u + 12345u;
    std::uint8_t b = static_cast<std::uint8_t>(lcg_ >> 16);
    if (b != kova::kDle)
      bytes.push_back(b);
  }
  line(t, "noise", "bytes=" + std::to_string(n));
  queue(t, bytes);
}

void Model::boot(Nanos t) {
  boot_at_ = kNever;
  mode_ = Mode::kKova;
  line(t, "boot");
  send(t, kIdVersionReport, std::vector<std::uint8_t>(kVersionReport, kVersionReport + 10),
       "version");
}

void Model::close_burst(Nanos t) {
  burst_close_at_ = kNever;
  in_burst_ = false;
  line(t, "burst",
       "start=" + std::to_string(burst_start_) + " end=" + std::to_string(burst_end_) +
           " pulses=" + std::to_string(burst_pulses_) +
           " counted=" + std::to_string(burst_counted_) + " forced=" + (burst_forced_ ? "1" : "0"));
}

void Model::answer_due(Nanos t) {
  std::size_t i = 0;
  while (answers_[i].due != t)
    ++i;
  Answer a = answers_[i];
  answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
  if (a.store) {
    store_ = a.data;
    bool erased = true;
    std::string data;
    for (std::uint8_t b : store_) {
      erased = erased && b == 0xFF;
      char h[3];
      std::snprintf(h, sizeof h, "%02x", b);
      data += h;
    }
    char ck[8];
    std::snprintf(ck, sizeof ck, "0x%02x%02x", store_[126], store_[127]);
    line(t, "image",
         std::string("erased=") + (erased ? "1" : "0") + " checksum=" + ck + " data=" + data);
  }
  send(t, kIdReport, {a.sub}, a.sub == kSubAccepted ? "accepted" : "rejected");
}

void Model::on_byte(Nanos t, std::uint8_t byte) {
  run_until(t);
  if (!s_.present)
    return;
  kova::Frame f;
  if (!format_ok()) {
    line(t, "rxerror", "byte=" + hex2(byte));
    if (rx_.abandon(kova::FrameStatus::kError, &f))
      rx_frame(t, f);
    return;
  }
  ++rx_bytes_;
  if (s_.drop_rx_every != 0 && rx_bytes_ % s_.drop_rx_every == 0)
    return;
  kova::Deframer::Result r = rx_.feed(byte, &f);
  if (r.ended)
    rx_frame(t, f);
  if (r.started) {
    std::size_t stray = rx_.take_stray();
    if (stray != 0)
      line(t, "stray", "bytes=" + std::to_string(stray));
  }
}

void Model::on_rx_error(Nanos t, std::uint8_t byte) {
  run_until(t);
  if (s_.present)
    rx_error(t, byte);
}

void Model::rx_error(Nanos t, std::uint8_t byte) {
  line(t, "rxerror", "byte=" + hex2(byte));
  kova::Frame f;
  if (rx_.abandon(kova::FrameStatus::kError, &f))
    rx_frame(t, f);
}

void Model::on_break(Nanos t, bool on) {
  run_until(t);
  if (!s_.present)
    return;
  if (on) {
    if (break_on_)
      return;
    break_on_ = true;
    break_start_ = t;
    kova::Frame f;
    if (rx_.abandon(kova::FrameStatus::kBreak, &f))
      rx_frame(t, f);
    if (!in_burst_) {
      in_burst_ = true;
      burst_start_ = t;
      burst_pulses_ = 0;
      burst_counted_ = 0;
      burst_forced_ = false;
    }
    burst_close_at_ = kNever;
    if (mode_ == Mode::kBoot)
      boot_at_ = kNever;
    return;
  }
  if (!break_on_)
    return;
  break_on_ = false;
  Nanos width = t - break_start_;
  bool counted = width >= kMinBreakWidth;
  line(t, "break",
       "start=" + std::to_string(break_start_) + " width=" + std::to_string(width) +
           " counted=" + (counted ? "1" : "0"));
  burst_end_ = t;
  ++burst_pulses_;
  burst_close_at_ = t + kBurstGap;
  if (counted && ++burst_counted_ == kBurstPulses) {
    burst_forced_ = true;
    ++forced_restarts_;
    restart(t, "burst");
  }
  if (mode_ == Mode::kBoot && !stuck_)
    boot_at_ = t + s_.boot_delay;
}

void Model::on_format(Nanos t, const pcm::LineFormat& f) {
  run_until(t);
  if (!s_.present)
    return;
  line(t, "format",
       "baud=" + std::to_string(f.baud) + " bits=" + std::to_string(f.data_bits) +
           " parity=" + std::string(1, f.parity) + " stop=" + std::to_string(f.stop_bits));
}

void Model::on_modem(Nanos t, bool dtr, bool rts) {
  run_until(t);
  if (!s_.present)
    return;
  line(t, "modem", std::string("dtr=") + (dtr ? "1" : "0") + " rts=" + (rts ? "1" : "0"));
}

void Model::restart(Nanos t, const char* cause) {
  line(t, "restart", std::string("cause=") + cause);
  mode_ = Mode::kBoot;
  text_at_ = kNever;
  answers_.clear();
  // The character already on the wire still ends; nothing after it is sent.
  if (!tx_.empty())
    tx_.resize(1);
  stuck_ = s_.boots_allowed > 0 && forced_restarts_ > s_.boots_allowed;
  boot_at_ = (stuck_ || break_on_) ? kNever : t + s_.boot_delay;
}

void Model::rx_frame(Nanos t, kova::Frame& f) {
  if (s_.corrupt_rx && f.payload.size() > kCorruptAt)
    f.payload[kCorruptAt] ^= 0x01;
  Action action = Action::kNone;
  if (f.status == kova::FrameStatus::kOk && mode_ == Mode::kKova)
    action = act(t, f);
  line(t, "frame",
       "id=" + hex2(f.id) + " len=" + std::to_string(f.length) + " wire=" + std::to_string(f.wire) +
           " status=" + kova::status_name(f.status) + " mode=" + mode_name() +
           " action=" + action_name(action));
  // Acting comes after the frame's own line, so that the record reads cause, then effect.
  if (action == Action::kVersion) {
    send(t, kIdVersionReport, std::vector<std::uint8_t>(kVersionReport, kVersionReport + 10),
         "version");
  } else if (action == Action::kRead) {
    std::vector<std::uint8_t> p = {kSubImage, kStoredCount >> 8, kStoredCount & 0xFF};
    p.insert(p.end(), store_.begin(), store_.end());
    send(t, kIdReport, p, "image");
  } else if (action == Action::kReset) {
    restart(t, "reset");
  }
}

Action Model::act(Nanos t, const kova::Frame& f) {
  const std::vector<std::uint8_t>& p = f.payload;
  if (f.id == kIdVersionRequest && p.empty())
    return Action::kVersion;
  if (f.id == kIdReset && p.size() == 1 && p[0] == kResetKey)
    return Action::kReset;
  if (f.id == kIdCommand && p.size() == 1 && p[0] == kSubImage)
    return Action::kRead;
  if (f.id == kIdCommand && !p.empty() && p[0] == kSubSet)
    return check_set(t, f);
  return Action::kIgnored;
}

Action Model::check_set(Nanos t, const kova::Frame& f) {
  const std::vector<std::uint8_t>& p = f.payload;
  Answer a;
  a.due = t + s_.write_delay;
  a.sub = kSubRejected;
  a.store = false;
  Action action = Action::kBadSet;
  if (p.size() == kSetPayload && (p[1] << 8 | p[2]) == kStoredCount) {
    std::copy(p.begin() + 3, p.end(), a.data.begin());
    bool erased = true;
    for (std::uint8_t b : a.data)
      erased = erased && b == 0xFF;
    std::uint16_t sent = static_cast<std::uint16_t>(a.data[126] << 8 | a.data[127]);
    if (erased) {
      action = Action::kErase;
    } else if (kova::image_checksum(a.data.data()) == sent) {
      action = Action::kSet;
    }
  }
  if (action != Action::kBadSet) {
    a.sub = kSubAccepted;
    a.store = true;
  }
  if (s_.set_answer == SetAnswer::kReject) {
    a.sub = kSubRejected;
    a.store = false;
  }
  if (s_.set_answer != SetAnswer::kNone)
    answers_.push_back(a);
  return action;
}

void Model::send(Nanos t, std::uint8_t id, std::vector<std::uint8_t> payload, const char* what) {
  send_extras(t);
  if (s_.drop_tx && !payload.empty()) {
    payload.erase(payload.begin() + static_cast<std::ptrdiff_t>(payload.size() / 2));
  }
  std::vector<std::uint8_t> wire = kova::frame(id, payload);
  line(t, "send",
       "id=" + hex2(id) + " len=" + std::to_string(payload.size()) +
           " wire=" + std::to_string(wire.size()) + " what=" + what);
  queue(t, wire);
}

void Model::send_extras(Nanos t) {
  if (s_.break_before) {
    line(t, "txbreak");
    queue_item(t, {0x00, pcm::kRxBreak | pcm::kRxFramingError, kTxBreakWidth});
  }
  if (s_.storm_before) {
    line(t, "storm", "bytes=" + std::to_string(kStormBytes));
    queue(t, std::vector<std::uint8_t>(kStormBytes, kova::kDle));
  }
  if (s_.cut_before) {
    std::vector<std::uint8_t> wire = kova::frame(kIdReport, {kSubAccepted});
    wire.resize(wire.size() - 2);
    line(t, "send",
         "id=" + hex2(kIdReport) + " len=1 wire=" + std::to_string(wire.size()) + " what=cut");
    queue(t, wire);
  }
  if (s_.long_before) {
    std::vector<std::uint8_t> p(kLongPayload);
    for (std::size_t i = 0; i < p.size(); ++i)
      p[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> wire = kova::frame(kIdVersionReport, p);
    line(t, "send",
         "id=" + hex2(kIdVersionReport) + " len=" + std::to_string(p.size()) +
             " wire=" + std::to_string(wire.size()) + " what=long");
    queue(t, wire);
  }
}

void Model::queue(Nanos t, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes)
    queue_item(t, {b, 0, kCharNanos});
}

void Model::queue_item(Nanos t, TxItem item) {
  tx_.push_back(item);
  if (tx_at_ == kNever)
    tx_at_ = t + item.width;
}

void Model::line(Nanos t, const char* kind, const std::string& fields) {
  std::string l = std::to_string(t) + ' ' + kind;
  if (!fields.empty())
    l += ' ' + fields;
  record_ += l;
  record_ += '\n';
  if (listener_)
    listener_(l);
}

std::string Model::hex2(std::uint8_t b) {
  char h[5];
  std::snprintf(h, sizeof h, "0x%02x", b);
  return h;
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

bool Model::write_record(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    return false;
  bool ok = std::fwrite(record_.data(), 1, record_.size(), f) == record_.size();
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

}  // namespace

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
