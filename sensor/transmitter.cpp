/*
 * Plays queued characters out one after another: the front item is on the wire and done_at_ is the
 * time it ends, kNever while the queue is empty.
 */
#include "sensor/transmitter.h"

#include "sensor/sensor.h"

namespace sensor {

void Transmitter::queue(pc::machine::Nanos t, const std::vector<std::uint8_t>& bytes) {
  if (items_.size() + bytes.size() > kCapacity) {
    dropped_ += bytes.size();
    return;
  }
  for (std::uint8_t b : bytes)
    queue_item(t, {b, 0, kCharNanos});
}

void Transmitter::queue_item(pc::machine::Nanos t, Item item) {
  if (items_.size() >= kCapacity) {
    ++dropped_;
    return;
  }
  items_.push_back(item);
  if (done_at_ == pc::machine::kNever)
    done_at_ = t + item.width;
}

Transmitter::Item Transmitter::done() {
  Item item = items_.front();
  items_.pop_front();
  // The next item starts when this one ends, not when the caller gets here, so a late call adds no
  // gap.
  done_at_ = items_.empty() ? pc::machine::kNever : done_at_ + items_.front().width;
  return item;
}

std::size_t Transmitter::take_dropped() {
  std::size_t n = dropped_;
  dropped_ = 0;
  return n;
}

void Transmitter::drop_queued() {
  if (!items_.empty())
    items_.resize(1);
}

}  // namespace sensor
