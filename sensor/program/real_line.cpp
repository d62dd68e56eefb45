#include "sensor/program/real_line.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "sensor/program/line_codec.h"
#include "sensor/program/rfc2217_server.h"

namespace sensor_program {
namespace {

using pc::machine::kNever;
using pc::machine::Nanos;

// A tty reports a break only as it begins; the model gets it as a pulse of this width.
constexpr Nanos kTtyBreakWidth = pc::machine::kTickNanos;
// How long a break from the sensor holds a serial device's line.
constexpr Nanos kDeviceBreakHold = 3 * sensor::kCharNanos;

class RealLine final : public pc::machine::LineHost {
 public:
  RealLine(int fd, Transport transport, sensor::SensorModel* model)
      : fd_(fd), transport_(transport), model_(model), origin_(monotonic_nanos()) {}

  Nanos now() const override { return monotonic_nanos() - origin_; }
  void receive(std::uint8_t byte, std::uint8_t flags) override;
  bool receiver_ready() const override { return true; }
  // The sensor's own line format; over RFC 2217 the one the client set on the port.
  pc::machine::LineFormat format() const override {
    return transport_ == Transport::kRfc2217 ? rfc2217_.format()
                                             : pc::machine::LineFormat{9600, 8, 'O', 1};
  }
  void reschedule() override {}

  int run(Nanos deadline, const volatile std::sig_atomic_t* stop);

 private:
  // Both false after a failed write, which sets closed_ or failed_.
  bool flush();
  bool write_all(const std::uint8_t* p, std::size_t n);
  // False once the peer has closed the line.
  bool read_input(bool* failed);
  void input(const LineEvent& e);

  int fd_;
  Transport transport_;
  sensor::SensorModel* model_;
  Nanos origin_;
  std::vector<std::uint8_t> out_;
  bool failed_ = false;
  bool closed_ = false;  // the peer went away while we wrote
  NullmodemDecoder nullmodem_;
  bool told_foreign_ = false;
  Rfc2217Server rfc2217_;
  ParmrkDecoder parmrk_;
  std::uint8_t pc_state_ = 0;
  Nanos tty_break_off_ = kNever;
};

void RealLine::receive(std::uint8_t byte, std::uint8_t flags) {
  if (transport_ == Transport::kRfc2217) {
    rfc2217_.send(byte, flags, &out_);
    return;
  }
  if (!(flags & pc::machine::kRxBreak)) {
    if (transport_ == Transport::kTcp) {
      nullmodem_data(byte, &out_);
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
      const std::uint8_t on[2] = {kEscape, kStateRtsCts | kStateDtrDsr | kStateBreak};
      const std::uint8_t off[2] = {kEscape, kStateRtsCts | kStateDtrDsr};
      if (flush() && write_all(on, 2))
        write_all(off, 2);
      break;
    }
    case Transport::kPty:
      // A pty carries no break: the far end sees the character a break reads as.
      out_.push_back(0x00);
      break;
    case Transport::kDevice: {
      if (!flush())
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

bool RealLine::write_all(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EPIPE || errno == ECONNRESET || errno == EIO) {
        closed_ = true;
        return false;
      }
      std::fprintf(stderr, "quarn-sensor: write to the line failed: %s\n", strerror(errno));
      failed_ = true;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool RealLine::flush() {
  bool ok = write_all(out_.data(), out_.size());
  out_.clear();
  return ok;
}

void RealLine::input(const LineEvent& e) {
  Nanos t = now();
  switch (e.kind) {
    case LineEvent::kNone:
      break;
    case LineEvent::kData:
      model_->on_byte(t, e.value);
      break;
    case LineEvent::kError:
      model_->on_rx_error(t, e.value);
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
      if (changed & (kStateRtsCts | kStateDtrDsr)) {
        model_->on_modem(t, (e.value & kStateDtrDsr) != 0, (e.value & kStateRtsCts) != 0);
      }
      if (changed & kStateBreak)
        model_->on_break(t, (e.value & kStateBreak) != 0);
      break;
    }
  }
}

bool RealLine::read_input(bool* failed) {
  std::uint8_t buf[512];
  ssize_t n = read(fd_, buf, sizeof buf);
  if (n == 0)
    return false;
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN)
      return true;
    // A pty master reads EIO once the last user of the slave has closed it.
    if (transport_ == Transport::kPty && errno == EIO)
      return false;
    std::fprintf(stderr, "quarn-sensor: read from the line failed: %s\n", strerror(errno));
    *failed = true;
    return false;
  }
  for (ssize_t i = 0; i < n; ++i) {
    switch (transport_) {
      case Transport::kTcp:
        input(nullmodem_.feed(buf[i]));
        if (nullmodem_.foreign() && !told_foreign_) {
          told_foreign_ = true;
          std::fprintf(stderr,
                       "quarn-sensor: the peer sends bytes that are not nullmodem framing "
                       "(a Telnet client? serve it with --rfc2217); ignoring them\n");
        }
        break;
      case Transport::kRfc2217:
        input(rfc2217_.feed(buf[i], &out_));
        break;
      case Transport::kPty:
        input({LineEvent::kData, buf[i]});
        break;
      case Transport::kDevice:
        input(parmrk_.feed(buf[i]));
        break;
    }
  }
  return true;
}

int RealLine::run(Nanos deadline, const volatile std::sig_atomic_t* stop) {
  model_->attach(this);
  if (transport_ == Transport::kTcp) {
    const std::uint8_t ready[2] = {kEscape, kStateRtsCts | kStateDtrDsr};
    if (!write_all(ready, 2))
      return closed_ ? 0 : 1;
  }
  if (transport_ == Transport::kRfc2217) {
    rfc2217_.start(&out_);
    if (!flush())
      return closed_ ? 0 : 1;
  }
  // INT and TERM stay blocked but while waiting, so a stop request is never missed.
  sigset_t wait_mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  sigdelset(&wait_mask, SIGTERM);
  for (;;) {
    if (tty_break_off_ <= now()) {
      model_->on_break(tty_break_off_, false);
      tty_break_off_ = kNever;
    }
    model_->on_time(now());
    flush();
    if (closed_)
      return 0;
    if (failed_)
      return 1;
    if (*stop || monotonic_nanos() >= deadline)
      return 0;

    Nanos wake = model_->next_event();
    if (tty_break_off_ < wake)
      wake = tty_break_off_;
    Nanos t = now();
    Nanos wait = wake == kNever ? kNever : (wake > t ? wake - t : 0);
    Nanos to_deadline = deadline == kNever ? kNever : deadline - monotonic_nanos();
    if (to_deadline < wait)
      wait = to_deadline < 0 ? 0 : to_deadline;
    struct timespec ts = {static_cast<time_t>(wait / 1000000000),
                          static_cast<long>(wait % 1000000000)};
    struct pollfd p = {fd_, POLLIN, 0};
    int r = ppoll(&p, 1, wait == kNever ? nullptr : &ts, &wait_mask);
    if (r < 0) {
      if (errno == EINTR)
        continue;
      std::fprintf(stderr, "quarn-sensor: poll failed: %s\n", strerror(errno));
      return 1;
    }
    if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      bool failed = false;
      if (!read_input(&failed))
        return failed ? 1 : 0;
    }
  }
}

}  // namespace

Nanos monotonic_nanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int run_line(int fd, Transport transport, sensor::SensorModel* model, Nanos deadline,
             const volatile std::sig_atomic_t* stop) {
  RealLine line(fd, transport, model);
  return line.run(deadline, stop);
}

}  // namespace sensor_program
