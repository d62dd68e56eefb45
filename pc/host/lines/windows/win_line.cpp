#include "pc/host/lines/windows/win_line.h"

#include <io.h>

#include <cstdio>

#include "outside/report.h"

namespace pc::windows {

namespace {

constexpr pc::machine::Nanos kReopenInterval = 1000000000;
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
}

bool WinLine::usable(pc::machine::Nanos t) {
  if (open_)
    return !connecting_;
  if (!lost_ || t - last_attempt_ < kReopenInterval)
    return false;
  last_attempt_ = t;
  std::string ignored;  // the loss was reported; a failed retry says nothing more
  if (!open_device(false, &ignored))
    return false;
  open_ = true;
  if (connecting_)
    return false;
  return back();
}

bool WinLine::back() {
  lost_ = false;
  outside::reportf("%s: %s is back", variable_.c_str(), where_.c_str());
  // Behind what the backend greeted the device with: the state the first kept character was
  // sent in, then what waited meanwhile in its order. A loss during it drops the rest, said
  // in the loss's own line.
  apply_format(format_);
  kept_.replay(
      {dtr_, rts_, break_on_},
      [this](const pc::host::KeptWhileAway::State& s) {
        if (open_)
          send_state(s.dtr, s.rts, s.break_on);
      },
      [this](std::uint8_t byte) {
        if (open_)
          encode(byte, &tx_);
      });
  return open_ && flush();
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
  if (!open_ || connecting_) {
    tx_.clear();
    return;
  }
  outside::reportf("%s: %s %s; trying again once a second", variable_.c_str(), where_.c_str(),
                   why.c_str());
  close_device();
  open_ = false;
  lost_ = true;
  kept_.new_loss();
  tx_.clear();
  received_.clear();
  last_attempt_ = host_->now();
}

bool WinLine::flush() {
  std::size_t done = 0;
  while (done < tx_.size()) {
    long n = write_some(tx_.data() + done, tx_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == kWouldBlock)
      break;  // the rest goes when the device can take it
    lose("was lost: " + last_error());
    return false;
  }
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

void WinLine::queue(const std::uint8_t* bytes, std::size_t n) {
  if (tx_.size() + n > kTxCapacity) {
    lose(kStuck);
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
  if (tx_.size() + kLongestEncoding > kTxCapacity) {
    lose(kStuck);
    return;
  }
  encode(byte, &tx_);
  flush();
}

void WinLine::on_break(pc::machine::Nanos t, bool on) {
  break_on_ = on;
  if (!usable(t)) {
    if (lost_)
      keep_state();
    return;
  }
  send_state(dtr_, rts_, break_on_);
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
  if (!flush())
    return;
  if (!apply_state(dtr_, rts_, break_on_))
    lose("was lost: " + last_error());
  else
    flush();
}

void WinLine::received(const pc::host::RxChar& c) {
  if (!open_)
    return;
  if (received_.room() == 0) {
    lose("received more than the UART could take; characters were lost");
    return;
  }
  received_.push(c);
}

pc::machine::Nanos WinLine::next_event() const {
  return received_.next_event();
}

void WinLine::on_time(pc::machine::Nanos t) {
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
      open_ = false;  // still lost: the next send tries again, once a second
      return;
    }
    back();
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
      lose("went away (unplugged, or the far end hung up)");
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
