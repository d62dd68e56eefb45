#include "sensor/program/real_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "line_codecs/nullmodem.h"
#include "line_codecs/parmrk.h"
#include "line_codecs/rfc2217_server.h"

namespace sensor_program {
namespace {

using line_codecs::kNullmodemBreak;
using line_codecs::kNullmodemDtr;
using line_codecs::kNullmodemEscape;
using line_codecs::kNullmodemRts;
using pc::machine::kNever;
using pc::machine::Nanos;
using LineEvent = line_codecs::Event;

// A tty reports a break only as it begins; the model gets it as a pulse of this width.
constexpr Nanos kTtyBreakWidth = pc::machine::kTickNanos;
// How long a break from the sensor holds a serial device's line.
constexpr Nanos kDeviceBreakHold = 3 * sensor::kCharNanos;
// Received events waiting for the sensor's receiver, which takes one character per character
// time as a real one does: the line is read only while fewer wait, so a peer that sends
// faster than 9600 baud is held back by its own connection, not by the sensor's memory.
constexpr std::size_t kInputLimit = 512;
// Bytes written to the line that the peer has not taken yet: beyond them what the sensor
// sends is dropped, as on a wire nobody listens to.
constexpr std::size_t kOutputLimit = 64 * 1024;
// How long a serial device may take to send what is queued before the sensor breaks.
constexpr Nanos kDeviceDrainLimit = 1000 * sensor::kMillis;

}  // namespace

class RealLine final : public pc::machine::LineHost {
 public:
  explicit RealLine(sensor::SensorModel* model) : model_(model), origin_(monotonic_nanos()) {}

  Nanos now() const override { return monotonic_nanos() - origin_; }
  void receive(std::uint8_t byte, std::uint8_t flags) override;
  bool receiver_ready() const override { return true; }
  // The sensor's own line format; over RFC 2217 the one the client set on the port.
  pc::machine::LineFormat format() const override {
    return transport_ == Transport::kRfc2217 ? rfc2217_.format()
                                             : pc::machine::LineFormat{9600, 8, 'O', 1};
  }
  void reschedule() override {}

  SensorLine::End serve(int fd, Transport transport, Nanos deadline,
                        const volatile std::sig_atomic_t* stop);
  void run_unplugged();

 private:
  SensorLine::End run(Nanos deadline, const volatile std::sig_atomic_t* stop);
  // A new peer's line: nothing of the last one's is kept but the sensor.
  void plug(int fd, Transport transport);
  // The peer's line ends: what it held (a break, DTR and RTS) lets go.
  void unplug();
  // Ends a tty's break pulse that is due, and brings the model up to now.
  void run_model();
  // Writes what the line takes now; false after a failed write, which sets closed_ or
  // failed_. Once the peer is gone, what the sensor sends is dropped.
  bool flush();
  // Moves what receive() and the codecs put in out_ to the queue of writes; `alone` makes
  // it a write of its own.
  void commit(bool alone = false);
  // Flushes until nothing waits, for at most `limit`; false when it could not.
  bool drain(Nanos limit);
  // False once the peer has closed the line.
  bool read_input(bool* failed);
  void queue_input(const LineEvent& e);
  // Hands the model the received events whose time has come.
  void feed_model();
  void input(Nanos t, const LineEvent& e);

  int fd_ = -1;
  Transport transport_ = Transport::kTcp;
  sensor::SensorModel* model_;
  bool powered_ = false;
  Nanos origin_;
  std::vector<std::uint8_t> out_;
  struct Write {
    std::vector<std::uint8_t> bytes;
    std::size_t done;
    bool alone;
  };
  std::deque<Write> writes_;
  std::size_t write_bytes_ = 0;
  std::size_t dropped_ = 0;
  struct Arrival {
    LineEvent event;
    Nanos at;  // when it was read
  };
  std::deque<Arrival> in_;
  Nanos read_at_ = 0;
  bool peer_gone_ = false;  // the peer went: what it sent before is still taken
  Nanos rx_free_at_ = 0;    // when the sensor's receiver takes the next character
  Nanos model_time_ = 0;    // the latest time the model was given
  bool failed_ = false;
  bool closed_ = false;  // the peer went away while we wrote
  line_codecs::NullmodemDecoder nullmodem_;
  bool told_foreign_ = false;
  line_codecs::Rfc2217Server rfc2217_;
  line_codecs::ParmrkDecoder parmrk_;
  std::uint8_t pc_state_ = 0;
  Nanos tty_break_off_ = kNever;
};

void RealLine::receive(std::uint8_t byte, std::uint8_t flags) {
  if (fd_ < 0)
    return;  // nothing plugged in
  if (transport_ == Transport::kRfc2217) {
    rfc2217_.send(byte, flags, &out_);
    return;
  }
  if (!(flags & pc::machine::kRxBreak)) {
    if (transport_ == Transport::kTcp) {
      line_codecs::nullmodem_data(byte, &out_);
    } else {
      out_.push_back(byte);
    }
    return;
  }
  switch (transport_) {
    case Transport::kRfc2217:
      break;
    case Transport::kTcp: {
      // Each state message in a write of its own, behind the data queued before it.
      commit();
      out_ = {kNullmodemEscape, kNullmodemRts | kNullmodemDtr | kNullmodemBreak};
      commit(true);
      out_ = {kNullmodemEscape, kNullmodemRts | kNullmodemDtr};
      commit(true);
      break;
    }
    case Transport::kPty:
      // A pty carries no break: the far end sees the character a break reads as.
      out_.push_back(0x00);
      break;
    case Transport::kDevice: {
      if (!drain(kDeviceDrainLimit))
        break;
      tcdrain(fd_);
      struct timespec hold = {0, static_cast<long>(kDeviceBreakHold)};
      if (ioctl(fd_, TIOCSBRK) != 0) {
        std::fprintf(stderr, "quarn-sensor: cannot send a break: %s\n", strerror(errno));
        break;
      }
      nanosleep(&hold, nullptr);
      ioctl(fd_, TIOCCBRK);
      break;
    }
  }
}

void RealLine::commit(bool alone) {
  if (out_.empty())
    return;
  if (write_bytes_ + out_.size() > kOutputLimit) {
    if (dropped_ == 0) {
      std::fprintf(stderr,
                   "quarn-sensor: the peer does not take what the sensor sends; dropping it\n");
    }
    dropped_ += out_.size();
    out_.clear();
    return;
  }
  write_bytes_ += out_.size();
  if (!alone && !writes_.empty() && !writes_.back().alone) {
    writes_.back().bytes.insert(writes_.back().bytes.end(), out_.begin(), out_.end());
    out_.clear();
    return;
  }
  writes_.push_back({std::move(out_), 0, alone});
  out_.clear();
}

bool RealLine::flush() {
  commit();
  if (closed_) {
    writes_.clear();
    write_bytes_ = 0;
    return false;
  }
  while (!writes_.empty()) {
    Write& w = writes_.front();
    ssize_t n = write(fd_, w.bytes.data() + w.done, w.bytes.size() - w.done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return true;
      if (errno == EPIPE || errno == ECONNRESET || errno == EIO) {
        closed_ = true;
        // A socket still holds what the peer sent before it went; a device's end is read as
        // a failure.
        if (transport_ == Transport::kDevice)
          peer_gone_ = true;
        return false;
      }
      std::fprintf(stderr, "quarn-sensor: write to the line failed: %s\n", strerror(errno));
      failed_ = true;
      return false;
    }
    w.done += static_cast<std::size_t>(n);
    write_bytes_ -= static_cast<std::size_t>(n);
    if (w.done == w.bytes.size())
      writes_.pop_front();
  }
  return true;
}

bool RealLine::drain(Nanos limit) {
  Nanos until = monotonic_nanos() + limit;
  while (flush() && !writes_.empty()) {
    Nanos left = until - monotonic_nanos();
    if (left <= 0)
      return false;
    struct pollfd p = {fd_, POLLOUT, 0};
    poll(&p, 1, static_cast<int>(left / 1000000 + 1));
  }
  return !closed_ && !failed_;
}

void RealLine::queue_input(const LineEvent& e) {
  if (e.kind == LineEvent::kPurge) {
    in_.erase(std::remove_if(in_.begin(), in_.end(),
                             [](const Arrival& a) { return a.event.kind == LineEvent::kData; }),
              in_.end());
    return;
  }
  if (e.kind != LineEvent::kNone)
    in_.push_back({e, read_at_});
}

void RealLine::feed_model() {
  Nanos t = now();
  while (!in_.empty() && rx_free_at_ <= t) {
    Arrival a = in_.front();
    in_.pop_front();
    Nanos at = std::max({a.at, rx_free_at_, model_time_});
    if (a.event.kind == LineEvent::kData)
      rx_free_at_ = at + sensor::kCharNanos;
    input(at, a.event);
  }
}

void RealLine::input(Nanos t, const LineEvent& e) {
  model_time_ = t;
  switch (e.kind) {
    case LineEvent::kNone:
    case LineEvent::kForeign:
    case LineEvent::kModem:
    case LineEvent::kPurge:  // taken when read
      break;
    case LineEvent::kData:
      if (e.flags)
        model_->on_rx_error(t, e.value);
      else
        model_->on_byte(t, e.value);
      break;
    case LineEvent::kBreak:
      if (tty_break_off_ == kNever) {
        model_->on_break(t, true);
        tty_break_off_ = t + kTtyBreakWidth;
      }
      break;
    case LineEvent::kFormat:
      model_->on_format(t, rfc2217_.format());
      break;
    case LineEvent::kState: {
      std::uint8_t changed = pc_state_ ^ e.value;
      pc_state_ = e.value;
      if (changed & (kNullmodemRts | kNullmodemDtr)) {
        model_->on_modem(t, (e.value & kNullmodemDtr) != 0, (e.value & kNullmodemRts) != 0);
      }
      if (changed & kNullmodemBreak)
        model_->on_break(t, (e.value & kNullmodemBreak) != 0);
      break;
    }
  }
}

bool RealLine::read_input(bool* failed) {
  std::uint8_t buf[512];
  ssize_t n = read(fd_, buf, std::min(sizeof buf, kInputLimit - in_.size()));
  read_at_ = now();
  if (n == 0)
    return false;
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN)
      return true;
    // A pty master reads EIO once the last user of the slave has closed it; a socket whose
    // peer went with our answers unread, ECONNRESET.
    if ((transport_ == Transport::kPty && errno == EIO) || errno == ECONNRESET)
      return false;
    std::fprintf(stderr, "quarn-sensor: read from the line failed: %s\n", strerror(errno));
    *failed = true;
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) {
    switch (transport_) {
      case Transport::kTcp: {
        LineEvent e = nullmodem_.feed(buf[i]);
        queue_input(e);
        if (e.kind == LineEvent::kForeign && !told_foreign_) {
          told_foreign_ = true;
          std::fprintf(stderr,
                       "quarn-sensor: the peer sends bytes that are not nullmodem framing "
                       "(a Telnet client? serve it with --rfc2217); ignoring them\n");
        }
        break;
      }
      case Transport::kRfc2217:
        queue_input(rfc2217_.feed(buf[i], &out_));
        break;
      case Transport::kPty:
        queue_input({LineEvent::kData, buf[i]});
        break;
      case Transport::kDevice:
        queue_input(parmrk_.feed(buf[i]));
        break;
    }
  }
  return true;
}

void RealLine::plug(int fd, Transport transport) {
  run_unplugged();
  fd_ = fd;
  transport_ = transport;
  out_.clear();
  writes_.clear();
  write_bytes_ = 0;
  dropped_ = 0;
  in_.clear();
  peer_gone_ = false;
  failed_ = false;
  closed_ = false;
  nullmodem_ = line_codecs::NullmodemDecoder();
  told_foreign_ = false;
  rfc2217_ = line_codecs::Rfc2217Server();
  parmrk_ = line_codecs::ParmrkDecoder();
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  if (!powered_) {
    powered_ = true;
    model_->attach(this);
  }
}

void RealLine::unplug() {
  Nanos t = std::max(now(), model_time_);
  model_time_ = t;
  if (pc_state_ & (kNullmodemRts | kNullmodemDtr))
    model_->on_modem(t, false, false);
  if (pc_state_ & kNullmodemBreak)
    model_->on_break(t, false);
  pc_state_ = 0;
  in_.clear();
  fd_ = -1;
}

void RealLine::run_model() {
  if (tty_break_off_ <= now()) {
    model_->on_break(std::max(tty_break_off_, model_time_), false);
    tty_break_off_ = kNever;
  }
  feed_model();
  model_time_ = std::max(now(), model_time_);
  model_->on_time(model_time_);
}

void RealLine::run_unplugged() {
  if (powered_ && fd_ < 0)
    run_model();
}

SensorLine::End RealLine::serve(int fd, Transport transport, Nanos deadline,
                                const volatile std::sig_atomic_t* stop) {
  plug(fd, transport);
  SensorLine::End end = run(deadline, stop);
  unplug();
  return end;
}

SensorLine::End RealLine::run(Nanos deadline, const volatile std::sig_atomic_t* stop) {
  using End = SensorLine::End;
  if (transport_ == Transport::kTcp) {
    out_ = {kNullmodemEscape, kNullmodemRts | kNullmodemDtr};
    commit(true);
  }
  if (transport_ == Transport::kRfc2217)
    rfc2217_.start(&out_);
  if (!flush() && failed_)
    return End::kFailed;
  // INT and TERM stay blocked but while waiting, so a stop request is never missed. A wait
  // that finds the line ready returns without taking a blocked signal: a stop that came
  // meanwhile is taken here at every turn, so that no traffic can put it off.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigset_t wait_mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);
  const struct timespec no_wait = {0, 0};
  for (;;) {
    run_model();
    flush();
    // A write that found the peer gone, even the greeting to one that went before it was
    // served: what it sent before it went is still to be read, as after a hang-up seen by
    // the wait.
    if (closed_ && !peer_gone_) {
      peer_gone_ = true;
      bool failed = false;
      if (!read_input(&failed) && failed)
        return End::kFailed;
    }
    if ((closed_ || peer_gone_) && in_.empty())
      return End::kPeerGone;
    if (failed_)
      return End::kFailed;
    if (*stop || sigtimedwait(&stops, nullptr, &no_wait) > 0 || monotonic_nanos() >= deadline)
      return End::kStopped;

    Nanos wake = model_->next_event();
    if (tty_break_off_ < wake)
      wake = tty_break_off_;
    if (!in_.empty() && rx_free_at_ < wake)
      wake = rx_free_at_;
    Nanos t = now();
    Nanos wait = wake == kNever ? kNever : (wake > t ? wake - t : 0);
    Nanos to_deadline = deadline == kNever ? kNever : deadline - monotonic_nanos();
    if (to_deadline < wait)
      wait = to_deadline < 0 ? 0 : to_deadline;
    struct timespec ts = {static_cast<time_t>(wait / 1000000000),
                          static_cast<long>(wait % 1000000000)};
    short events = 0;
    if (in_.size() < kInputLimit && !peer_gone_)
      events |= POLLIN;
    if (!writes_.empty() && !peer_gone_ && !closed_)
      events |= POLLOUT;
    // A peer that goes away is noticed at once, even while the sensor's receiver is still
    // busy with what came before, and so is not reading: a socket says so as POLLRDHUP, a
    // pty's master as POLLHUP once nobody has the slave open. What it sent before it went
    // was on the line, as a frame sent just before a program ends is: the sensor takes what
    // it has read and what one more read brings, at most kInputLimit, and the rest of what
    // is left unread goes with the line. A serial device has no such end, and is not polled
    // at all while nothing is wanted of it (its hang-up is read).
    bool device = transport_ == Transport::kDevice;
    if (!device && !peer_gone_)
      events |= POLLRDHUP;
    struct pollfd p = {events != 0 ? fd_ : -1, events, 0};
    int r = ppoll(&p, 1, wait == kNever ? nullptr : &ts, &wait_mask);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      std::fprintf(stderr, "quarn-sensor: poll failed: %s\n", strerror(errno));
      return End::kFailed;
    }
    bool hung_up = r > 0 && !device && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
    if (r > 0 && (events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      bool failed = false;
      if (!read_input(&failed)) {
        if (failed)
          return End::kFailed;
        hung_up = true;
      }
    }
    if (hung_up)
      peer_gone_ = true;
  }
}

Nanos monotonic_nanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

SensorLine::SensorLine(sensor::SensorModel* model) : line_(std::make_unique<RealLine>(model)) {}

SensorLine::~SensorLine() = default;

SensorLine::End SensorLine::serve(int fd, Transport transport, Nanos deadline,
                                  const volatile std::sig_atomic_t* stop) {
  return line_->serve(fd, transport, deadline, stop);
}

void SensorLine::run_unplugged() {
  line_->run_unplugged();
}

}  // namespace sensor_program
