// What the UART sends that its device has not taken yet: characters, and the changes of the
// modem lines and the break made among them, each with the line's state it was sent in.
//
// While the device is away (lost, or being opened again) they wait here in order. Once it is
// back it gets the state the first character was sent in, then everything in its place, so
// a break never overtakes what was sent before it. At most kCapacity entries wait; one more
// drops what waited, and the first such drop of a loss is to be said (in kOverflowWords).
//
// While the device is open, what was handed to it stays here until the device has accepted
// the bytes it was encoded into. The line counts the bytes it queued for the device and those
// the device accepted, over all its connections; an entry is accepted once the accepted
// count reaches the queued count just after its encoding. When the device goes away again,
// even in the middle of a replay, what it had not accepted waits again, ahead of what was
// not yet replayed: nothing is lost unsaid.
#ifndef PC_HOST_LINES_KEPT_WHILE_AWAY_H
#define PC_HOST_LINES_KEPT_WHILE_AWAY_H

#include <cstddef>
#include <cstdint>
#include <deque>

namespace pc::host {

class KeptWhileAway {
 public:
  static constexpr std::size_t kCapacity = 65536;
  static const char kOverflowWords[];

  struct State {
    bool dtr, rts, break_on;
  };
  // A character (is_state false; `state` the line's state it was sent in), or a change of the
  // line's state to `state`.
  struct Entry {
    bool is_state;
    std::uint8_t byte;
    State state;
  };

  // While the device is away. A character sent in state `now`; true when this dropped what
  // waited for the first time since the last loss: the caller says kOverflowWords.
  bool keep_byte(std::uint8_t byte, const State& now);
  // A change of state to `now`; one before any kept character is not kept: the state goes
  // to the device as it is once it is back.
  bool keep_state(const State& now);
  // Nothing waits for the device to be back.
  bool empty() const { return kept_.empty(); }

  // While the device is open: hands `entry` to it through hand(entry, &end), which queues
  // its encoding (a state may first need what was queued before it to leave) and sets end
  // to the queued count after it. hand returns false when the device was lost meanwhile
  // (the line has called lost(), and the entry waits again); so does send.
  template <typename Hand>
  bool send(const Entry& entry, Hand hand) {
    in_flight_.push_back({entry, kNotYetQueued});
    std::uint64_t end = 0;
    if (!hand(entry, &end))
      return false;
    in_flight_.back().end = end;
    queued_ = end;
    forget_accepted();
    return true;
  }
  // The device has accepted `count` bytes in all.
  void accepted(std::uint64_t count) {
    accepted_ = count;
    forget_accepted();
  }
  // The device went away: what it had not accepted waits again, ahead of what still waited
  // from before, and an overflow is said once more. True when putting it back overflowed.
  bool lost();
  // The device is counted as stuck: what it had not accepted is dropped (the caller says so).
  void forget_in_flight() { in_flight_.clear(); }
  // The bytes of the last replay the device has not accepted yet: they may take their time,
  // and count against what may wait for a stuck device only once they have left.
  std::uint64_t replay_waiting() const {
    return replayed_until_ > accepted_ ? replayed_until_ - accepted_ : 0;
  }

  // The device is back, `current` the line's state now: sends it, through send(), a change to
  // the state the first waiting character was sent in (to `current` when none waits), then
  // every entry in its place. Stops when the device is lost meanwhile; what it had not
  // accepted waits again with the rest.
  template <typename Hand>
  void replay(const State& current, Hand hand) {
    if (!send({true, 0, kept_.empty() ? current : kept_.front().state}, hand))
      return;
    while (!kept_.empty()) {
      Entry e = kept_.front();
      kept_.pop_front();
      if (!send(e, hand))
        return;
    }
    replayed_until_ = queued_;
  }

 private:
  static constexpr std::uint64_t kNotYetQueued = ~std::uint64_t{0};
  struct InFlight {
    Entry entry;
    std::uint64_t end;
  };
  bool keep(const Entry& e);
  void forget_accepted();

  // Waiting for the device to be back; outside a replay the first is a character.
  std::deque<Entry> kept_;
  std::deque<InFlight> in_flight_;
  std::uint64_t accepted_ = 0;
  std::uint64_t queued_ = 0;          // where the last entry sent ends
  std::uint64_t replayed_until_ = 0;  // where the last replay ends
  bool overflowed_ = false;
};

}  // namespace pc::host

#endif
