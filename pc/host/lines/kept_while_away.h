// What the UART sends while its device is away (lost, or being opened again), kept for the
// device in order: characters, and the changes of the modem lines and the break made among
// them, with the state the first character was sent in. Once the device is back it gets
// that state, then everything in its place, so a break never overtakes what was sent
// before it. At most kCapacity entries wait; one more drops what waited, and the first such
// drop of a loss is to be said (in kOverflowWords).
#ifndef PC_HOST_LINES_KEPT_WHILE_AWAY_H
#define PC_HOST_LINES_KEPT_WHILE_AWAY_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc::host {

class KeptWhileAway {
 public:
  static constexpr std::size_t kCapacity = 65536;
  static const char kOverflowWords[];

  struct State {
    bool dtr, rts, break_on;
  };

  // A character sent in state `now`. True when this dropped what waited for the first time
  // since the last new_loss(): the caller says kOverflowWords.
  bool keep_byte(std::uint8_t byte, const State& now);
  // A change of state to `now`; one before any kept character is not kept: the state goes
  // to the device as it is once it is back.
  bool keep_state(const State& now);
  // The device went away again: an overflow is said once more.
  void new_loss() { overflowed_ = false; }
  bool empty() const { return kept_.empty(); }

  // Hands what was kept to the device, `current` the line's state now: state(s) for the
  // state the first character was sent in (or `current` when nothing was kept) and each
  // change, byte(b) for each character, in order; then forgets it.
  template <typename StateSink, typename ByteSink>
  void replay(const State& current, StateSink state, ByteSink byte) {
    state(kept_.empty() ? current : from_);
    for (const Entry& e : kept_) {
      if (e.is_state)
        state(e.state);
      else
        byte(e.byte);
    }
    kept_.clear();
  }

 private:
  struct Entry {
    bool is_state;
    std::uint8_t byte;
    State state;
  };
  bool keep(const Entry& e, const State& now);

  std::vector<Entry> kept_;
  State from_ = {};
  bool overflowed_ = false;
};

}  // namespace pc::host

#endif
