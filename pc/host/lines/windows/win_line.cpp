#include "pc/host/lines/windows/win_line.h"

#include <io.h>

#include <cstdio>

#include "outside/report.h"
#include "pc/host/lines/line_words.h"

namespace pc::windows {

namespace {

constexpr pc::machine::Nanos kReopenInterval = 1000000000;
using pc::host::line_words::kWentAway;
// The most bytes a backend's encode makes of one character (an escaped byte).
constexpr std::size_t kLongestEncoding = 4;

const char kStuck[] = "took no output while 64 KiB waited for it; characters were lost";

}  // namespace

WinLine::WinLine(std::string variable, std::string where)
    : variable_(std::move(variable)), where_(std::move(where)) {}

bool WinLine::open_at_first_access(bool breaks_needed, std::string* error) {
  if (opened_)
    return true;
  opened_ = true;
  breaks_needed_ = breaks_needed;
  if (!open_device(true, error))
    return false;
  open_ = true;
  format_ = host_->format();
  apply_format(format_);
  apply_state(dtr_, rts_, break_on_);
  flush();
  host_->reschedule();
  return true;
}

void WinLine::close_now() {
  if (open_)
    close_device();
  open_ = false;
  connecting_ = false;
  handshaking_ = false;
}

bool WinLine::usable(pc::machine::Nanos t) {
  if (open_)
    return is_open();
  if (!lost_ || t - last_attempt_ < kReopenInterval)
    return false;
  last_attempt_ = t;
  unanswered_ = nullptr;
  std::string ignored;  // the loss was reported; a failed retry says nothing more
  if (!open_device(false, &ignored))
    return false;
  open_ = true;
  if (connecting_)
    return false;
  return connection_made();
}

bool WinLine::connection_made() {
  if (!unanswered_)
    return back();
  // Only the greeting goes, as at the first access; the rest once the far end has answered.
  handshaking_ = true;
  handshake_by_ = host_->now() + handshake_within_;
  flush();
  return false;
}

void WinLine::handshake_done(const char* refusal) {
  if (!handshaking_)
    return;
  if (refusal) {
    refuse(refusal);
    return;
  }
  handshaking_ = false;
  back();
}

void WinLine::refuse(const char* why) {
  handshaking_ = false;
  if (!refusal_said_) {
    refusal_said_ = true;
    lose(why);
    return;
  }
  close_device();
  open_ = false;
  tx_.clear();
  received_.clear();
}

bool WinLine::back() {
  lost_ = false;
  refusal_said_ = false;
  outside::reportf("%s: %s is back", variable_.c_str(), where_.c_str());
  // Behind what the backend greeted the device with: the state the first kept character was
  // sent in, then what waited meanwhile in its order. What a loss during it leaves unsent
  // waits again.
  apply_format(format_);
  kept_.replay({dtr_, rts_, break_on_},
               [this](const Entry& e, std::uint64_t* end) { return hand(e, end); });
  return is_open() && flush();
}

bool WinLine::send_entry(const Entry& e) {
  return kept_.send(e, [this](const Entry& x, std::uint64_t* end) { return hand(x, end); });
}

bool WinLine::hand(const Entry& e, std::uint64_t* end) {
  if (e.is_state) {
    if (!send_state(e.state.dtr, e.state.rts, e.state.break_on))
      return false;
  } else {
    encode(e.byte, &tx_);
  }
  *end = taken_ + tx_.size();
  return is_open();  // a backend's queue() may have found the device stuck
}

bool WinLine::stuck(std::size_t more) const {
  return tx_.size() - kept_.replay_waiting() + more > kTxCapacity;
}

void WinLine::lose_stuck() {
  kept_.forget_in_flight();
  lose(kStuck);
}

void WinLine::keep_byte(std::uint8_t byte) {
  if (kept_.keep_byte(byte, {dtr_, rts_, break_on_}))
    say(pc::host::KeptWhileAway::kOverflowWords);
}

void WinLine::keep_state() {
  if (kept_.keep_state({dtr_, rts_, break_on_}))
    say(pc::host::KeptWhileAway::kOverflowWords);
}

void WinLine::say(const char* what) const {
  outside::reportf("%s: %s %s", variable_.c_str(), where_.c_str(), what);
}

bool WinLine::send_state(bool dtr, bool rts, bool break_on) {
  // What was sent before leaves first, whole.
  while (!tx_.empty()) {
    if (!flush())
      return false;
    if (!tx_.empty() && !drain()) {
      lose("was lost: " + last_error());
      return false;
    }
  }
  if (!drain() || !apply_state(dtr, rts, break_on)) {
    lose("was lost: " + last_error());
    return false;
  }
  return flush();
}

void WinLine::lose(const std::string& why) {
  if (!linked()) {
    tx_.clear();
    return;
  }
  handshaking_ = false;
  outside::reportf("%s: %s %s; trying again once a second", variable_.c_str(), where_.c_str(),
                   why.c_str());
  close_device();
  open_ = false;
  lost_ = true;
  tx_.clear();
  received_.clear();
  last_attempt_ = host_->now();
  if (kept_.lost())
    say(pc::host::KeptWhileAway::kOverflowWords);
}

bool WinLine::flush() {
  std::size_t done = 0;
  bool failed = false;
  while (done < tx_.size()) {
    long n = write_some(tx_.data() + done, tx_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    failed = n != kWouldBlock;
    break;  // at kWouldBlock the rest goes when the device can take it
  }
  // What the device took before a failure is gone with it; the rest waits for the next
  // connection.
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(done));
  taken_ += done;
  kept_.accepted(taken_);
  if (failed) {
    lose(hung_up() ? kWentAway : "was lost: " + last_error());
    return false;
  }
  return true;
}

void WinLine::queue(const std::uint8_t* bytes, std::size_t n) {
  if (stuck(n)) {
    lose_stuck();
    return;
  }
  tx_.insert(tx_.end(), bytes, bytes + n);
}

void WinLine::on_byte(pc::machine::Nanos t, std::uint8_t byte) {
  if (!usable(t)) {
    if (lost_)
      keep_byte(byte);
    return;
  }
  if (stuck(kLongestEncoding)) {
    lose_stuck();
    return;
  }
  if (send_entry({false, byte, {dtr_, rts_, break_on_}}))
    flush();
}

void WinLine::on_break(pc::machine::Nanos t, bool on) {
  break_on_ = on;
  if (!usable(t)) {
    if (lost_)
      keep_state();
    return;
  }
  send_entry({true, 0, {dtr_, rts_, break_on_}});
}

void WinLine::on_format(pc::machine::Nanos, const pc::machine::LineFormat& format) {
  format_ = format;
  if (!is_open())
    return;
  if (!apply_format(format_))
    lose("refused the line format: " + last_error());
  else
    flush();
}

void WinLine::on_modem(pc::machine::Nanos, bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (!is_open()) {
    if (lost_)
      keep_state();
    return;
  }
  send_entry({true, 0, {dtr_, rts_, break_on_}});
}

void WinLine::received(const pc::host::RxChar& c) {
  if (!is_open())
    return;
  if (received_.room() == 0) {
    lose("received more than the UART could take; characters were lost");
    return;
  }
  received_.push(c);
}

pc::machine::Nanos WinLine::next_event() const {
  pc::machine::Nanos next = received_.next_event();
  // A lost device is tried again without waiting for the program to send: with -b its one
  // version request waits for the line, and nothing after it would try.
  if (lost_ && !open_ && last_attempt_ + kReopenInterval < next)
    next = last_attempt_ + kReopenInterval;
  if (handshaking_ && handshake_by_ < next)
    next = handshake_by_;
  return next;
}

void WinLine::on_time(pc::machine::Nanos t) {
  if (handshaking_ && t >= handshake_by_)
    refuse(unanswered_);
  if (lost_ && !open_)
    usable(t);
  received_.deliver(t, host_);
}

void WinLine::service(pc::machine::Nanos t, HANDLE signalled) {
  if (!open_)
    return;
  if (connecting_) {
    int done = finish_open(signalled);
    if (done > 0)
      return;
    connecting_ = false;
    if (done < 0) {
      close_device();
      open_ = false;  // still lost: tried again once a second
      return;
    }
    connection_made();
    return;
  }
  if (!flush())
    return;
  while (received_.room() >= kReadChunk) {
    std::uint8_t buf[kReadChunk];
    long n = read_some(buf, sizeof buf, signalled);
    if (n == kWouldBlock)
      break;
    if (n < 0) {
      lose(kWentAway);
      return;
    }
    decode(buf, static_cast<std::size_t>(n));
    if (!open_)
      return;
    signalled = nullptr;
  }
  if (!flush())
    return;
  received_.deliver(t, host_);
}

}  // namespace pc::windows
