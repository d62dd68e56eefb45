/*
 * Carries a serial line over Telnet: client_ turns line format, line state and data into protocol
 * bytes and received bytes into events, while NetLine keeps the connection. connected() sends the
 * opening and waits for the answer at the first access; on a reconnect it queues the opening and
 * decode() ends the handshake when the answer arrives. Replies gather in answers_, which
 * await_answer() sends itself and decode() queues once there is a descriptor. A suspended flow
 * holds back sending and, like an unended subnegotiation, starts the stall timer.
 */
#include "pc/host/lines/linux/rfc2217_line.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "pc/host/lines/line_words.h"

namespace pc::host {

namespace {

using line_codecs::Rfc2217Client;
using line_words::kRefusesOption;
using line_words::kUnanswered;

// How long a server may hold the line before it is named: longer than any server's own
// pause, shorter than the loader's wait for an answer.
constexpr pc::machine::Nanos kStallNamed = 3000000000;

// A Telnet server answers at once; this only bounds the wait for one that never does.
constexpr int kAnswerMillis = 3000;

// Monotonic, so setting the system clock cannot stretch or cut the wait in await_answer(). 2 s and
// 345678901 ns give 2345.
long long now_millis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes all of `bytes` to the non-blocking socket, waiting for room; false on failure.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  // A send may take only part: of 9 bytes with 4 taken, the next starts at offset 4 with 5 left.
  // The time limit holds for each wait for room, not for the whole.
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && errno == EAGAIN) {
      struct pollfd p = {fd, POLLOUT, 0};
      if (poll(&p, 1, kAnswerMillis) > 0)
        continue;
    }
    return false;
  }
  return true;
}

}  // namespace

// `where` is copied, not moved: it is used twice and the order of evaluating arguments is not
// fixed, so a move could leave the example without its address.
Rfc2217Line::Rfc2217Line(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, where, "quarn-sensor --rfc2217 " + where) {}

bool Rfc2217Line::connected(int fd, bool first, std::string* error) {
  std::vector<std::uint8_t> opening;
  client_.start(&opening);
  if (!first) {
    // As at the first access, the line's commands and data wait for the server's answer.
    queue(opening.data(), opening.size());
    // The product is 3000000000 ns, which a 32-bit int could not hold, hence the Nanos operand.
    handshake(kAnswerMillis * pc::machine::Nanos{1000000}, kUnanswered);
    return true;
  }
  if (!send_all(fd, opening)) {
    *error = subject() + " closed the connection at once; check that it is a serial port " +
             "of the server and that no one else holds it";
    return false;
  }
  return await_answer(fd, error);
}

bool Rfc2217Line::await_answer(int fd, std::string* error) {
  // The deadline is fixed before the loop, so interrupted polls and unrelated bytes do not extend
  // it: after 1200 ms the next poll gets 1800. Once nothing is left, r is 0 and the server counts
  // as silent.
  long long until = now_millis() + kAnswerMillis;
  while (client_.comport() == Rfc2217Client::ComPort::kAsked) {
    long long left = until - now_millis();
    struct pollfd p = {fd, POLLIN, 0};
    int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0) {
      *error = subject() + " " + kUnanswered + "; for a raw TCP port use socket://" + where() +
               " with -b";
      return false;
    }
    std::uint8_t buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0) {
      *error = subject() + " closed the connection during the Telnet negotiation; check " +
               "that it is a serial port of the server and that no one else holds it";
      return false;
    }
    decode(buf, static_cast<std::size_t>(n));
    // A connection lost meanwhile shows as its end at the next read.
    send_all(fd, answers_);
    answers_.clear();
  }
  if (const char* why = refusal()) {
    *error = subject() + " " + why;
    return false;
  }
  return true;
}

// A refused option matters only while breaks are needed; otherwise this is null and the line opens
// without the option.
const char* Rfc2217Line::refusal() const {
  return client_.comport() == Rfc2217Client::ComPort::kRefused && breaks_needed() ? kRefusesOption
                                                                                  : nullptr;
}

bool Rfc2217Line::apply_format(int, const pc::machine::LineFormat& format) {
  std::vector<std::uint8_t> out;
  client_.line_format(format, &out);
  queue(out.data(), out.size());
  return true;
}

bool Rfc2217Line::apply_state(int, bool dtr, bool rts, bool break_on) {
  std::vector<std::uint8_t> out;
  client_.line_state(dtr, rts, break_on, &out);
  queue(out.data(), out.size());
  return true;
}

void Rfc2217Line::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  client_.write(byte, out);
}

short Rfc2217Line::poll_events() const {
  short events = NetLine::poll_events();
  // With POLLOUT left in, a writable socket would end every poll at once while write_bytes() sends
  // nothing.
  return client_.suspended() ? static_cast<short>(events & ~POLLOUT) : events;
}

ssize_t Rfc2217Line::write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) {
  // Answers as a full socket does, so a suspended flow looks like a lack of room and not like a
  // lost connection.
  if (client_.suspended()) {
    errno = EAGAIN;
    return -1;
  }
  return NetLine::write_bytes(fd, bytes, n);
}

void Rfc2217Line::close_device(int fd) {
  client_ = Rfc2217Client();
  // Otherwise next_event() would keep offering the deadline of a connection that is gone.
  stall_ = 0;
  NetLine::close_device(fd);
}

void Rfc2217Line::decode(const std::uint8_t* bytes, std::size_t n) {
  RxChar c;
  for (std::size_t i = 0; i < n; ++i) {
    line_codecs::Event e = client_.feed(bytes[i], &answers_);
    if (e.kind == line_codecs::Event::kModem) {
      const line_codecs::ModemInputs& m = client_.modem();
      set_modem_inputs(m.cts, m.dsr, m.ri, m.dcd);
    } else if (received_char(e, &c)) {
      received(c);
    }
    // Checked after each byte, so the handshake ends at the byte that settles the option and the
    // rest of the buffer is decoded after it.
    if (in_handshake() && client_.comport() != Rfc2217Client::ComPort::kAsked) {
      // The answers to the server go first, the options' own commands among them.
      queue(answers_.data(), answers_.size());
      answers_.clear();
      handshake_done(refusal());
      // If the descriptor went away in handshake_done(), the remaining bytes belong to a closed
      // connection and must not reach the fresh client_.
      if (poll_fd() < 0)
        return;
    }
  }
  if (!answers_.empty() && poll_fd() >= 0) {
    queue(answers_.data(), answers_.size());
    answers_.clear();
  }
  watch_stall();
}

void Rfc2217Line::watch_stall() {
  // A suspended flow takes precedence over an open subnegotiation. The time restarts only when the
  // value changes: suspended at 10 s and still so at 12 s, it counts from 10 s.
  int now = client_.suspended() ? 1 : client_.in_subnegotiation() ? 2 : 0;
  if (now != stall_)
    stall_since_ = host_now();
  stall_ = now;
}

pc::machine::Nanos Rfc2217Line::next_event() const {
  pc::machine::Nanos next = NetLine::next_event();
  // A stall since 10 s asks for a wake-up at 13 s. Once it has been said the deadline is dropped,
  // or a time already past would be returned at every call.
  if (stall_ && !stall_said_ && stall_since_ + kStallNamed < next)
    next = stall_since_ + kStallNamed;
  return next;
}

void Rfc2217Line::on_time(pc::machine::Nanos t) {
  NetLine::on_time(t);
  if (!stall_ || stall_said_ || t < stall_since_ + kStallNamed)
    return;
  // Not cleared when the connection closes, so one line object gives this message at most once.
  stall_said_ = true;
  say(stall_ == 1 ? "suspended the flow (FLOWCONTROL-SUSPEND) and has not resumed it for 3 s: "
                    "nothing the program sends reaches the line; check the server and what "
                    "else uses its port"
                  : "opened a subnegotiation (IAC SB) and has not ended it for 3 s: nothing it "
                    "sends reaches the program; the server is broken or no RFC 2217 server");
}

}  // namespace pc::host
