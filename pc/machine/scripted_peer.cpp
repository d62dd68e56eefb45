/*
 * Keeps arrivals sorted by time and hands them to the host as they fall due; next_ divides queue_
 * into delivered entries, which stay in place, and waiting ones.
 */
#include "pc/machine/scripted_peer.h"

#include <algorithm>

namespace pc::machine {

void ScriptedPeer::send(Nanos t, std::uint8_t byte, std::uint8_t flags) {
  Arrival a{t, byte, flags};
  // Searching from next_ keeps a late-queued, earlier time out of the delivered part; upper_bound
  // puts equal times after those already waiting.
  auto at = std::upper_bound(queue_.begin() + static_cast<std::ptrdiff_t>(next_), queue_.end(), a,
                             [](const Arrival& x, const Arrival& y) { return x.t < y.t; });
  queue_.insert(at, a);
  if (host_)
    host_->reschedule();
}

void ScriptedPeer::send(Nanos t, const std::vector<std::uint8_t>& bytes) {
  LineFormat f = host_ ? host_->format() : LineFormat{};
  // A divisor of 0 is reported as baud 0, which gives no spacing.
  if (f.baud == 0)
    f = LineFormat{9600, 8, 'O', 1};
  Nanos step = char_nanos(f);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    send(t + static_cast<Nanos>(i) * step, bytes[i]);
  }
}

std::vector<std::uint8_t> ScriptedPeer::values() const {
  std::vector<std::uint8_t> v;
  for (const Byte& b : bytes_)
    v.push_back(b.value);
  return v;
}

void ScriptedPeer::on_time(Nanos t) {
  while (next_ < queue_.size() && queue_[next_].t <= t) {
    const Arrival& a = queue_[next_++];
    if (host_)
      host_->receive(a.byte, a.flags);
  }
}

}  // namespace pc::machine
