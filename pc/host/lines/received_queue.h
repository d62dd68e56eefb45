// What a device line has received and the UART has not taken yet. Characters wait here and
// reach the UART only while its receiver holds none, at most one per character time, so that
// a host slow to run the receive routine loses nothing. The same for every system's lines.
#ifndef PC_HOST_LINES_RECEIVED_QUEUE_H
#define PC_HOST_LINES_RECEIVED_QUEUE_H

#include <cstddef>

#include "pc/host/lines/line_framing.h"
#include "pc/machine/line.h"

namespace pc::host {

class ReceivedQueue {
 public:
  static constexpr std::size_t kCapacity = 4096;

  // How many more characters fit.
  std::size_t room() const { return kCapacity - count_; }
  // Only while room() is above 0.
  void push(const RxChar& c);
  void clear() { count_ = 0; }
  // When the next character may go in; kNever while none waits.
  pc::machine::Nanos next_event() const { return count_ ? next_feed_ : pc::machine::kNever; }
  // On the device context at `t`: the next character into `host`'s UART, once its time has
  // come and the receiver is free.
  void deliver(pc::machine::Nanos t, pc::machine::LineHost* host);

 private:
  RxChar chars_[kCapacity];
  std::size_t head_ = 0, count_ = 0;
  pc::machine::Nanos next_feed_ = 0;
};

}  // namespace pc::host

#endif
