#include "pc/host/process/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "pc/host/process/stop.h"

namespace pc::host {

namespace {

constexpr int kEsc = 27;
// How long the rest of an escape sequence may take to follow its ESC.
constexpr int kSequenceGapMillis = 30;

int input = STDIN_FILENO;
std::FILE* output = nullptr;
bool terminal_checked = false;
bool is_terminal = false;
struct termios saved_settings;
volatile sig_atomic_t settings_changed = 0;

void take_terminal() {
  terminal_checked = true;
  if (!isatty(input) || tcgetattr(input, &saved_settings) != 0)
    return;
  is_terminal = true;
  struct termios raw = saved_settings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(input, TCSANOW, &raw) == 0) {
    settings_changed = 1;
    std::atexit(console_restore);
  }
}

// Waits until a byte can be read (true) or `millis` have passed (false; -1 waits for ever).
// A stop request during the wait is acted on.
bool wait_readable(int millis) {
  for (;;) {
    struct pollfd fds[2] = {{input, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    act_on_stop();
    int n = poll(fds, stop_fd() >= 0 ? 2 : 1, millis);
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

// One byte, or -1 at the end of input.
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

// After an ESC on a terminal: true, with the sequence consumed, when a function or arrow
// key's sequence follows at once.
bool read_sequence() {
  if (!wait_readable(kSequenceGapMillis))
    return false;
  int c = read_byte();
  if (c == '[') {
    // CSI: parameter and intermediate bytes up to a final byte 0x40-0x7E.
    do {
      c = read_byte();
    } while (c >= 0x20 && c < 0x40);
  } else if (c == 'O') {
    read_byte();
  }
  return true;
}

}  // namespace

std::int16_t console_getche() {
  if (!terminal_checked)
    take_terminal();
  std::FILE* out = output ? output : stdout;
  int c = read_byte();
  if (c < 0)
    return kEsc;
  if (c == kEsc && is_terminal && read_sequence())
    return 0;
  std::fputc(c, out);
  std::fflush(out);
  return static_cast<std::int16_t>(c);
}

void console_restore() {
  if (settings_changed) {
    tcsetattr(input, TCSANOW, &saved_settings);
    settings_changed = 0;
  }
}

void set_console(int input_fd, std::FILE* out) {
  console_restore();
  input = input_fd;
  output = out;
  terminal_checked = false;
  is_terminal = false;
}

}  // namespace pc::host
