#include "pc/host/process/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "pc/host/process/linux/console_wait.h"
#include "pc/host/process/linux/stop_signals.h"
#include "pc/host/process/stop.h"

namespace pc::host {

namespace {

constexpr int kEsc = 27;
// How long each byte of an escape sequence may take to follow the one before.
constexpr int kSequenceGapMillis = 30;
// The longest key sequence taken as one key (ESC excluded); a longer one is keys.
constexpr std::size_t kLongestSequence = 16;

int input = STDIN_FILENO;
std::FILE* output = nullptr;
bool terminal_checked = false;
bool is_terminal = false;
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;
bool given_back = false;  // by console_give_back, to be taken again
ConsoleWait console_wait = nullptr;

bool take_settings() {
  if (tcgetattr(input, &saved_settings) != 0)
    return false;
  struct termios raw = saved_settings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(input, TCSANOW, &raw) != 0)
    return false;
  settings_changed = 1;
  return true;
}

void take_terminal() {
  terminal_checked = true;
  if (!isatty(input) || tcgetattr(input, &saved_settings) != 0)
    return;
  is_terminal = true;
  if (take_settings())
    std::atexit(console_restore);
}

// Waits until a byte can be read (true) or `millis` have passed (false; -1 waits for ever).
// A stop request during the wait is acted on.
bool wait_readable(int millis) {
  for (;;) {
    struct pollfd fds[2] = {{input, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    act_on_stop();
    nfds_t count = stop_fd() >= 0 ? 2 : 1;
    int n = console_wait ? console_wait(fds, count, millis) : poll(fds, count, millis);
    if (n < 0 && errno == EINTR)
      continue;  // an interrupt of the machine came in
    if (n <= 0)
      return false;
    if (fds[1].revents)
      act_on_stop();
    if (fds[0].revents)
      return true;
  }
}

// One byte from the device, or -1 at the end of input.
int read_byte() {
  for (;;) {
    if (!wait_readable(-1))
      return -1;
    unsigned char c;
    ssize_t n = read(input, &c, 1);
    if (n == 1)
      return c;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    return -1;
  }
}

// Bytes read after an ESC that turned out not to be a sequence: keys not yet read, in order.
unsigned char unread[kLongestSequence];
std::size_t unread_count = 0;
std::size_t unread_next = 0;

int next_key_byte() {
  if (unread_next < unread_count)
    return unread[unread_next++];
  unread_count = unread_next = 0;
  return read_byte();
}

// Reads the sequence that may follow an ESC on a terminal: a function or arrow key sends
// ESC [ (parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, a final byte 0x40-0x7E)
// or ESC O and a final byte, all at once. True when such a sequence came whole; otherwise
// the ESC was a key of its own, and what was read after it stays to be read as keys.
bool read_sequence() {
  unsigned char seen[kLongestSequence];
  std::size_t n = 0;
  bool whole = false;
  while (n < kLongestSequence && wait_readable(kSequenceGapMillis)) {
    int c = read_byte();
    if (c < 0)
      break;
    seen[n++] = static_cast<unsigned char>(c);
    if (n == 1) {
      if (c != '[' && c != 'O')
        break;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) {
      whole = true;
      break;
    }
    if (seen[0] == 'O' || c < 0x20 || c > 0x3F)
      break;
  }
  if (whole)
    return true;
  unread_count = unread_next = 0;
  for (std::size_t i = 0; i < n; ++i)
    unread[unread_count++] = seen[i];
  return false;
}

}  // namespace

std::int16_t console_getche() {
  if (!terminal_checked)
    take_terminal();
  std::FILE* out = output ? output : stdout;
  int c = next_key_byte();
  if (c < 0)
    return kEsc;
  if (c == kEsc && is_terminal && unread_next == unread_count && read_sequence())
    return 0;
  // A raw ESC would start a sequence of the terminal's own with the next character shown.
  if (c == kEsc && (is_terminal || isatty(fileno(out))))
    std::fputs("^[", out);
  else
    std::fputc(c, out);
  std::fflush(out);
  return static_cast<std::int16_t>(c);
}

void console_discard_typed() {
  if (!terminal_checked)
    take_terminal();
  if (!is_terminal)
    return;
  tcflush(input, TCIFLUSH);
  unread_count = unread_next = 0;
}

void console_restore() {
  if (settings_changed) {
    tcsetattr(input, TCSANOW, &saved_settings);
    settings_changed = 0;
  }
}

void console_give_back() {
  given_back = settings_changed != 0;
  console_restore();
}

void console_take_again() {
  // The settings are read again: the shell may have changed them while the program was
  // stopped, and they are what the end must put back.
  if (given_back)
    take_settings();
  given_back = false;
}

void set_console(int input_fd, std::FILE* out) {
  console_restore();
  input = input_fd;
  output = out;
  terminal_checked = false;
  is_terminal = false;
  unread_count = unread_next = 0;
}

void set_console_wait(ConsoleWait wait) {
  console_wait = wait;
}

}  // namespace pc::host
