// The console keyboard on Windows: one key with echo, without waiting for Enter. A console
// is read with ReadConsoleInput (key presses as they come, whatever the console's line mode;
// ESC by its virtual key, since Wine's console gives it no character); a function or arrow key
// is one key that returns 0 and echoes nothing, as a terminal's escape sequence is on Linux.
// A pipe or a file (keys written in advance for the prompts) is read with ReadFile, on a
// thread of its own, so that the wait for its next byte can be a wait for an event beside the
// machine's. At the end of input the answer is 27 and nothing is echoed.
#include "pc/host/process/console.h"

#include <windows.h>

#include <cstdio>
#include <mutex>
#include <thread>

#include "pc/host/process/stop.h"
#include "pc/host/process/windows/keys.h"
#include "pc/host/process/windows/stop_event.h"

namespace pc::windows {

namespace {

KeyWait key_wait = nullptr;

}  // namespace

void set_key_wait(KeyWait wait) {
  key_wait = wait;
}

}  // namespace pc::windows

namespace pc::host {

namespace {

constexpr int kEsc = 27;

HANDLE input = nullptr;
bool checked = false;
bool is_console = false;

// Keys from a pipe or a file, read ahead by a thread.
class PipeKeys {
 public:
  explicit PipeKeys(HANDLE from) : from_(from) {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread([this] { run(); }).detach();
  }
  HANDLE ready() const { return ready_; }
  // The next byte, or -1 at the end of input; only once ready() is signalled.
  int take() {
    std::lock_guard<std::mutex> hold(lock_);
    if (count_ == 0)
      return -1;
    int c = buffer_[head_];
    head_ = (head_ + 1) % sizeof buffer_;
    if (--count_ == 0 && !ended_)
      ResetEvent(ready_);
    return c;
  }

 private:
  void run() {
    for (;;) {
      unsigned char chunk[256];
      DWORD got = 0;
      std::size_t room;
      {
        std::lock_guard<std::mutex> hold(lock_);
        room = sizeof buffer_ - count_;
      }
      if (room == 0) {
        Sleep(1);
        continue;
      }
      if (!ReadFile(from_, chunk, static_cast<DWORD>(room < sizeof chunk ? room : sizeof chunk),
                    &got, nullptr) ||
          got == 0) {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        SetEvent(ready_);
        return;
      }
      std::lock_guard<std::mutex> hold(lock_);
      for (DWORD i = 0; i < got; ++i)
        buffer_[(head_ + count_++) % sizeof buffer_] = chunk[i];
      SetEvent(ready_);
    }
  }

  HANDLE from_;
  HANDLE ready_;
  std::mutex lock_;
  unsigned char buffer_[4096];
  std::size_t head_ = 0, count_ = 0;
  bool ended_ = false;
};

PipeKeys* pipe_keys = nullptr;

void check() {
  if (checked)
    return;
  checked = true;
  if (!input)
    input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  is_console = GetConsoleMode(input, &mode) != 0;
  if (!is_console)
    pipe_keys = new PipeKeys(input);
}

// Waits for `ready`, serving the machine meanwhile; acts on a stop request that comes.
bool wait_for(HANDLE ready) {
  for (;;) {
    act_on_stop();
    bool got;
    if (pc::windows::key_wait) {
      got = pc::windows::key_wait(ready, INFINITE);
    } else {
      HANDLE both[2] = {ready, pc::windows::stop_event()};
      got = WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    if (got)
      return true;
    act_on_stop();
  }
}

bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// One key press from the console: its character, 0 for a key without one, -1 at the end.
int console_key() {
  for (;;) {
    if (!wait_for(input))
      return -1;
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputW(input, &record, 1, &n))
      return -1;
    if (n == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown)
      continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (key.wVirtualKeyCode == VK_ESCAPE)
      return kEsc;
    WCHAR c = key.uChar.UnicodeChar;
    if (c == 0) {
      if (is_modifier(key.wVirtualKeyCode))
        continue;
      return 0;
    }
    // Enter is the line end a terminal gives on Linux.
    if (c == '\r')
      return '\n';
    return c < 256 ? c : '?';
  }
}

bool output_is_console(std::FILE* out) {
  HANDLE h = out == stderr ? GetStdHandle(STD_ERROR_HANDLE) : GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  return GetConsoleMode(h, &mode) != 0;
}

}  // namespace

std::int16_t console_getche() {
  check();
  int c;
  if (is_console) {
    c = console_key();
    if (c == 0)
      return 0;
  } else {
    c = wait_for(pipe_keys->ready()) ? pipe_keys->take() : -1;
  }
  if (c < 0)
    return kEsc;
  // A raw ESC would start a sequence of the console's own with the next character shown.
  if (c == kEsc && (is_console || output_is_console(stdout)))
    std::fputs("^[", stdout);
  else
    std::fputc(c, stdout);
  std::fflush(stdout);
  return static_cast<std::int16_t>(c);
}

void console_discard_typed() {
  check();
  if (is_console)
    FlushConsoleInputBuffer(input);
}

// The console's modes are left as they were found: ReadConsoleInput needs none changed.
void console_restore() {}
void console_give_back() {}
void console_take_again() {}

}  // namespace pc::host
