// The station's keyboard, read as the loaders read theirs: one key without Enter, echoed; on
// a terminal a function or arrow key (ESC [ or ESC O and its rest, at once) is one key that is
// neither ESC nor echoed, ESC is echoed as ^[, and keys typed before a prompt shows are
// dropped; keys from a pipe or a file each answer the next prompt; the end of the input is
// ESC at a prompt (N at a question).
#ifndef STATION_STATION_KEYS_H
#define STATION_STATION_KEYS_H

#include <termios.h>

#include <cstdio>

namespace station {

constexpr int kEscKey = 27;
constexpr int kEndOfInput = -1;
constexpr int kSequenceKey = 0;

class Keyboard {
 public:
  explicit Keyboard(int fd);
  ~Keyboard() { give_back(); }

  int fd() const { return fd_; }
  // A key read earlier and not yet taken (after an ESC that began no sequence).
  bool pending() const { return next_ < count_; }
  // Before a prompt: on a terminal, echo and line editing off, and the keys typed so far
  // dropped.
  void take();
  // The terminal's settings as they were found; safe in a signal handler.
  void give_back();
  // One key, once fd() is readable or pending(): a byte, kSequenceKey, or kEndOfInput. It is
  // echoed to `echo`.
  int read_key(std::FILE* echo);

 private:
  int read_byte(int wait_ms);
  bool read_sequence();

  int fd_;
  bool terminal_;
  struct termios saved_ = {};
  volatile bool taken_ = false;
  unsigned char unread_[16];
  int count_ = 0, next_ = 0;
};

}  // namespace station

#endif
