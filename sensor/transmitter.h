// The sensor's transmit side: what it has still to send, one character on the wire at a time.
#ifndef SENSOR_TRANSMITTER_H
#define SENSOR_TRANSMITTER_H

#include <cstdint>
#include <deque>
#include <vector>

#include "pc/machine/line.h"

namespace sensor {

class Transmitter {
 public:
  struct Item {
    std::uint8_t byte;
    std::uint8_t flags;        // pc::machine::kRx* flags the receiver sees with it
    pc::machine::Nanos width;  // its time on the wire
  };

  // Queues bytes at `t`, each one character time long.
  void queue(pc::machine::Nanos t, const std::vector<std::uint8_t>& bytes);
  void queue_item(pc::machine::Nanos t, Item item);
  bool empty() const { return items_.empty(); }
  // When the item on the wire has been sent, or kNever when nothing is queued.
  pc::machine::Nanos done_at() const { return done_at_; }
  // Takes the item on the wire off at done_at() and puts the next one on it.
  Item done();
  // Drops everything queued except the item already on the wire, which still ends.
  void drop_queued();

 private:
  std::deque<Item> items_;
  pc::machine::Nanos done_at_ = pc::machine::kNever;
};

}  // namespace sensor

#endif
