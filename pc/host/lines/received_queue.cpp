#include "pc/host/lines/received_queue.h"

namespace pc::host {

namespace {

// Pace of received characters while the UART has no speed set.
constexpr pc::machine::Nanos kIdlePace = 1000000;

}  // namespace

void ReceivedQueue::push(const RxChar& c) {
  chars_[(head_ + count_) % kCapacity] = c;
  ++count_;
}

void ReceivedQueue::deliver(pc::machine::Nanos t, pc::machine::LineHost* host) {
  pc::machine::Nanos pace = pc::machine::char_nanos(host->format());
  if (pace == pc::machine::kNever)
    pace = kIdlePace;
  // A character that comes over a network a little before its time left the far end's wire
  // a character time after the one before it all the same: it goes in at once, rather than
  // at a wake-up of its own a fraction of a character later.
  if (count_ == 0 || t < next_feed_ - pace / 4)
    return;
  next_feed_ = host->now() + pace;
  if (!host->receiver_ready())
    return;
  RxChar c = chars_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  host->receive(c.byte, c.flags);
}

}  // namespace pc::host
