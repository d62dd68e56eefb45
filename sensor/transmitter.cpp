#include "sensor/transmitter.h"

#include "sensor/sensor.h"

namespace sensor {

void Transmitter::queue(pc::machine::Nanos t, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes)
    queue_item(t, {b, 0, kCharNanos});
}

void Transmitter::queue_item(pc::machine::Nanos t, Item item) {
  items_.push_back(item);
  if (done_at_ == pc::machine::kNever)
    done_at_ = t + item.width;
}

Transmitter::Item Transmitter::done() {
  Item item = items_.front();
  items_.pop_front();
  done_at_ = items_.empty() ? pc::machine::kNever : done_at_ + items_.front().width;
  return item;
}

void Transmitter::drop_queued() {
  if (!items_.empty())
    items_.resize(1);
}

}  // namespace sensor
