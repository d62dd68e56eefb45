#include "station/station_keys.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace station {

namespace {

// How long each byte of an escape sequence may take to follow the one before.
constexpr int kSequenceGapMs = 30;

}  // namespace

Keyboard::Keyboard(int fd) : fd_(fd), terminal_(isatty(fd) != 0) {}

void Keyboard::take() {
  if (!terminal_)
    return;
  if (!taken_ && tcgetattr(fd_, &saved_) == 0) {
    struct termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    taken_ = tcsetattr(fd_, TCSANOW, &raw) == 0;
  }
  tcflush(fd_, TCIFLUSH);
  count_ = next_ = 0;
}

void Keyboard::give_back() {
  if (taken_) {
    tcsetattr(fd_, TCSANOW, &saved_);
    taken_ = false;
  }
}

// A byte, or kEndOfInput at the end of the input or when none comes within `wait_ms`
// (-1: waits for ever).
int Keyboard::read_byte(int wait_ms) {
  for (;;) {
    struct pollfd p = {fd_, POLLIN, 0};
    int n = poll(&p, 1, wait_ms);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return kEndOfInput;
    unsigned char c;
    ssize_t got = read(fd_, &c, 1);
    if (got == 1)
      return c;
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    return kEndOfInput;
  }
}

// After an ESC on a terminal: true when a whole sequence followed at once (ESC [ with
// parameter and intermediate bytes and a final byte, or ESC O and a final byte); otherwise
// what came after the ESC stays to be read as keys.
bool Keyboard::read_sequence() {
  count_ = next_ = 0;
  while (count_ < static_cast<int>(sizeof unread_)) {
    int c = read_byte(kSequenceGapMs);
    if (c == kEndOfInput)
      break;
    unread_[count_++] = static_cast<unsigned char>(c);
    if (count_ == 1) {
      if (c != '[' && c != 'O')
        break;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) {
      count_ = 0;
      return true;
    }
    if (unread_[0] == 'O' || c < 0x20 || c > 0x3F)
      break;
  }
  return false;
}

int Keyboard::read_key(std::FILE* echo) {
  int c = pending() ? unread_[next_++] : read_byte(-1);
  if (c == kEndOfInput)
    return kEndOfInput;
  if (c == kEscKey && terminal_ && !pending() && read_sequence())
    return kSequenceKey;
  if (c == kEscKey && (terminal_ || isatty(fileno(echo))))
    std::fputs("^[", echo);
  else
    std::fputc(c, echo);
  std::fflush(echo);
  return c;
}

}  // namespace station
