// The sensor's transmit side: what it has still to send, one character on the wire at a time.
// Its buffer is bounded, as a real sensor's is: a peer that asks faster than the line can
// answer loses answers, and the sensor does not grow.
#ifndef SENSOR_TRANSMITTER_H
#define SENSOR_TRANSMITTER_H

#include <cstddef>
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

  // Characters the buffer holds, the one on the wire included: more than twice the longest
  // frame the sensor sends, stuffed, beside a burst of noise.
  static constexpr std::size_t kCapacity = 2048;

  // Queues bytes at `t`, each one character time long, all of them or, when they do not fit,
  // none (they are counted as dropped).
  void queue(pc::machine::Nanos t, const std::vector<std::uint8_t>& bytes);
  void queue_item(pc::machine::Nanos t, Item item);
  // Bytes dropped since the last call.
  std::size_t take_dropped();
  bool empty() const { return items_.empty(); }
  // When the item on the wire has been sent, or kNever when nothing is queued.
  pc::machine::Nanos done_at() const { return done_at_; }
  // Takes the item on the wire off at done_at() and puts the next one on it.
  Item done();
  // Drops everything queued except the item already on the wire, which still ends.
  void drop_queued();

 private:
  std::deque<Item> items_;
  std::size_t dropped_ = 0;
  pc::machine::Nanos done_at_ = pc::machine::kNever;
};

}  // namespace sensor

#endif
