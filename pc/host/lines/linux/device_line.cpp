#include "pc/host/lines/linux/device_line.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "outside/report.h"
#include "pc/host/lines/line_words.h"

namespace pc::host {

namespace {

constexpr pc::machine::Nanos kReopenInterval = 1000000000;
// How long after the last break pulse a sensor that took the pulses has answered: it sends
// its version report well within the loader's wait of about 5 s.
constexpr pc::machine::Nanos kBreakAnswerWait = 3000000000;

// A device that takes nothing while this much waits for it is stuck: what the program sends
// meanwhile cannot reach the line, so the line counts as lost, never as quietly shortened.
const char kStuck[] = "took no output while 64 KiB waited for it; characters were lost";
// The most bytes a backend's encode makes of one character (an escaped byte).
constexpr std::size_t kLongestEncoding = 4;

}  // namespace

DeviceLine::DeviceLine(std::string variable, std::string where)
    : variable_(std::move(variable)), where_(std::move(where)) {}

void DeviceLine::change_link(Link to, int fd) {
  if (to == Link::kOpen || to == Link::kConnecting || to == Link::kHandshake) {
    fd_ = fd;
  } else {
    if (fd_ >= 0)
      close_device(fd_);
    fd_ = -1;
    // What was on its way to the device, or from it, went with the connection.
    tx_.clear();
    received_.clear();
    heard_len_ = 0;
    heard_other_ = false;
    answer_due_ = pc::machine::kNever;  // a lost line says so itself
    if (link_ == Link::kOpen && to == Link::kLost)
      say_overflow(kept_.lost());
  }
  link_ = to;
}

bool DeviceLine::open_at_first_access(bool breaks_needed, std::string* error) {
  if (link_ != Link::kUnopened)
    return true;
  breaks_needed_ = breaks_needed;
  int fd = open_device(true, error);
  if (fd < 0)
    return false;
  change_link(Link::kOpen, fd);
  format_ = host_->format();
  apply_format(fd_, format_);
  apply_state(fd_, dtr_, rts_, break_on_);
  flush();
  // The device thread polls the new descriptor from its next round.
  host_->reschedule();
  return true;
}

void DeviceLine::say(const char* what) const {
  outside::reportf("%s: %s %s", variable_.c_str(), where_.c_str(), what);
}

void DeviceLine::close_now() {
  change_link(Link::kUnopened, -1);
}

void DeviceLine::reopen(pc::machine::Nanos t) {
  if (link_ != Link::kLost || t - last_attempt_ < kReopenInterval)
    return;
  last_attempt_ = t;
  in_background_ = false;
  unanswered_ = nullptr;
  std::string ignored;  // the loss was reported; a failed retry says nothing more
  int fd = open_device(false, &ignored);
  if (fd < 0)
    return;
  if (in_background_) {
    change_link(Link::kConnecting, fd);
    return;
  }
  connection_made(fd);
}

void DeviceLine::opening_in_background() {
  in_background_ = true;
}

void DeviceLine::handshake(pc::machine::Nanos within, const char* unanswered) {
  handshake_within_ = within;
  unanswered_ = unanswered;
}

void DeviceLine::connection_made(int fd) {
  if (!unanswered_) {
    change_link(Link::kOpen, fd);
    resume_after_loss();
    return;
  }
  // Only the greeting goes, as at the first access; the rest once the far end has answered.
  handshake_by_ = host_now() + handshake_within_;
  change_link(Link::kHandshake, fd);
  flush();
}

void DeviceLine::handshake_done(const char* refusal) {
  if (link_ != Link::kHandshake)
    return;
  if (refusal) {
    refuse(refusal);
    return;
  }
  change_link(Link::kOpen, fd_);
  resume_after_loss();
}

void DeviceLine::refuse(const char* why) {
  if (refusal_said_) {
    change_link(Link::kLost, -1);
    return;
  }
  refusal_said_ = true;
  drop(why);
}

void DeviceLine::resume_after_loss() {
  outside::reportf("%s: %s is back", variable_.c_str(), where_.c_str());
  refusal_said_ = false;
  // Behind what the backend greeted the device with, and before what waited for it: the
  // state the first of it was sent in, then the changes in their places.
  apply_format(fd_, format_);
  kept_.replay({dtr_, rts_, break_on_},
               [this](const KeptWhileAway::Entry& e, std::uint64_t* end) { return hand(e, end); });
  flush();
}

bool DeviceLine::hand(const KeptWhileAway::Entry& e, std::uint64_t* end) {
  if (e.is_state) {
    // What was sent before the change leaves first.
    if (!flush())
      return false;
    if (!apply_state(fd_, e.state.dtr, e.state.rts, e.state.break_on)) {
      lose("was lost", errno);
      return false;
    }
  } else {
    encode(e.byte, &tx_);
  }
  *end = taken_ + tx_.size();
  return link_ == Link::kOpen;  // a backend's queue() may have found the device stuck
}

bool DeviceLine::send_entry(const KeptWhileAway::Entry& e) {
  return kept_.send(
      e, [this](const KeptWhileAway::Entry& x, std::uint64_t* end) { return hand(x, end); });
}

bool DeviceLine::stuck(std::size_t more) const {
  return tx_.size() - kept_.replay_waiting() + more > kTxCapacity;
}

void DeviceLine::drop_stuck() {
  kept_.forget_in_flight();
  drop(kStuck);
}

void DeviceLine::lose(const char* what, int error_number) {
  if (!linked())
    return;
  // Which call notices a hang-up first, and with which error (0: an end of file), is a race:
  // all are the one loss.
  if (error_number == 0 || error_number == ECONNRESET || error_number == EPIPE ||
      error_number == EIO || error_number == ENXIO || error_number == ENODEV) {
    what = line_words::kWentAway;
    error_number = 0;
    // A write can find the far end gone before its last words were read: they are still
    // there to read.
    std::uint8_t buf[kReadChunk];
    std::size_t most = std::min(sizeof buf, received_.room());
    ssize_t n = most > 0 ? read(fd_, buf, most) : 0;
    if (n > 0)
      decode(buf, static_cast<std::size_t>(n));
  }
  // A server that refuses the connection in words: its words, trimmed.
  std::size_t from = 0, to = heard_other_ ? 0 : heard_len_;
  while (from < to && heard_[from] == ' ')
    ++from;
  while (to > from && heard_[to - 1] == ' ')
    --to;
  char said[kHeardMost + 16] = "";
  if (to > from && error_number == 0)
    std::snprintf(said, sizeof said, " saying \"%.*s\"", static_cast<int>(to - from),
                  heard_ + from);
  char why[384];
  std::snprintf(why, sizeof why, "%s%s%s%s", what, said, error_number ? ": " : "",
                error_number ? std::strerror(error_number) : "");
  drop(why);
}

void DeviceLine::drop(const char* why) {
  if (!linked())
    return;
  outside::reportf("%s: %s %s; trying again once a second", variable_.c_str(), where_.c_str(), why);
  change_link(Link::kLost, -1);
}

bool DeviceLine::flush() {
  if (!linked())
    return false;
  std::size_t done = 0;
  int failure = -1;
  while (done < tx_.size()) {
    ssize_t n = write_bytes(fd_, tx_.data() + done, tx_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN)
      break;  // the rest goes when the device can take it (POLLOUT)
    failure = n < 0 ? errno : 0;
    break;
  }
  // What the device took before a failure is gone with it; the rest waits for the next
  // connection.
  tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(done));
  taken_ += done;
  kept_.accepted(taken_);
  if (failure >= 0) {
    lose("was lost", failure);
    return false;
  }
  return true;
}

void DeviceLine::on_byte(pc::machine::Nanos t, std::uint8_t byte) {
  reopen(t);
  switch (link_) {
    case Link::kUnopened:
      return;
    case Link::kConnecting:
    case Link::kHandshake:
    case Link::kLost:
      say_overflow(kept_.keep_byte(byte, {dtr_, rts_, break_on_}));
      return;
    case Link::kOpen:
      if (stuck(kLongestEncoding)) {
        drop_stuck();
        return;
      }
      if (send_entry({false, byte, {dtr_, rts_, break_on_}}))
        flush();
      return;
  }
}

void DeviceLine::on_break(pc::machine::Nanos t, bool on) {
  break_on_ = on;
  if (!on && link_ == Link::kOpen && !break_hint_said_ && break_doubt())
    answer_due_ = t + kBreakAnswerWait;
  reopen(t);
  // What was sent before the break leaves first.
  if (away())
    say_overflow(kept_.keep_state({dtr_, rts_, break_on_}));
  else
    send_state();
}

void DeviceLine::on_format(pc::machine::Nanos, const pc::machine::LineFormat& format) {
  format_ = format;
  if (link_ != Link::kOpen)
    return;
  if (!apply_format(fd_, format_))
    lose("refused the line format", errno);
  else
    flush();
}

void DeviceLine::on_modem(pc::machine::Nanos, bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  if (away())
    say_overflow(kept_.keep_state({dtr_, rts_, break_on_}));
  else
    send_state();
}

void DeviceLine::say_overflow(bool overflowed) {
  if (overflowed)
    say(KeptWhileAway::kOverflowWords);
}

void DeviceLine::send_state() {
  if (link_ != Link::kOpen)
    return;
  if (send_entry({true, 0, {dtr_, rts_, break_on_}}))
    flush();
}

void DeviceLine::queue(const std::uint8_t* bytes, std::size_t n) {
  if (stuck(n)) {
    drop_stuck();
    return;
  }
  tx_.insert(tx_.end(), bytes, bytes + n);
}

namespace {

bool is_text(std::uint8_t byte) {
  return (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n' || byte == '\t';
}

}  // namespace

void DeviceLine::hear(std::uint8_t byte) {
  if (!is_text(byte) || heard_len_ == kHeardMost) {
    heard_other_ = true;
    return;
  }
  heard_[heard_len_++] = byte < 0x20 ? ' ' : static_cast<char>(byte);
}

void DeviceLine::check_break_answer(pc::machine::Nanos t) {
  if (answer_due_ == pc::machine::kNever || t < answer_due_)
    return;
  answer_due_ = pc::machine::kNever;
  const char* doubt = break_doubt();
  if (break_hint_said_ || !doubt)
    return;
  break_hint_said_ = true;
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: nothing answered the break pulses; use a line that carries breaks (a "
                "serial port, or an RFC 2217 port: rfc2217://HOST:PORT), or run with -b when "
                "the sensor already speaks its binary protocol",
                doubt);
  say(line);
}

void DeviceLine::received(const RxChar& c) {
  // Text is what a sensor sends outside its binary protocol, pulses or not; anything else
  // is an answer.
  if (!is_text(c.byte) || c.flags)
    answer_due_ = pc::machine::kNever;
  hear(c.byte);
  if (link_ != Link::kOpen)
    return;  // what a lost device still had in its read
  if (received_.room() == 0) {
    // poll_events() stops reading well before; a decoder that made more characters than it
    // read would lose them here.
    drop("received more than the UART could take; characters were lost");
    return;
  }
  received_.push(c);
}

pc::machine::Nanos DeviceLine::next_event() const {
  pc::machine::Nanos next = received_.next_event();
  if (answer_due_ < next)
    next = answer_due_;
  if (link_ == Link::kLost && last_attempt_ + kReopenInterval < next)
    next = last_attempt_ + kReopenInterval;
  if (link_ == Link::kHandshake && handshake_by_ < next)
    next = handshake_by_;
  return next;
}

void DeviceLine::on_time(pc::machine::Nanos t) {
  if (link_ == Link::kHandshake && t >= handshake_by_)
    refuse(unanswered_);
  reopen(t);
  check_break_answer(t);
  received_.deliver(t, host_);
}

short DeviceLine::poll_events() const {
  switch (link_) {
    case Link::kUnopened:
    case Link::kLost:
      return 0;
    case Link::kConnecting:
      return POLLOUT;
    case Link::kOpen:
    case Link::kHandshake:
      break;
  }
  short events = 0;
  if (received_.room() >= kReadChunk)
    events |= POLLIN;
  if (!tx_.empty())
    events |= POLLOUT;
  return events;
}

void DeviceLine::on_ready(pc::machine::Nanos t, short revents) {
  if (link_ == Link::kConnecting) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)))
      return;
    if (finish_open(fd_) != 0) {
      change_link(Link::kLost, -1);  // tried again once a second
      return;
    }
    connection_made(fd_);
    return;
  }
  if (!linked())
    return;
  if (revents & POLLOUT) {
    if (!flush())
      return;
  }
  if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    std::uint8_t buf[kReadChunk];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n > 0) {
      decode(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      lose("was lost", 0);  // end of file: the far end hung up
      return;
    } else if (errno != EAGAIN && errno != EINTR) {
      lose("was lost", errno);
      return;
    }
  }
  received_.deliver(t, host_);
}

}  // namespace pc::host
