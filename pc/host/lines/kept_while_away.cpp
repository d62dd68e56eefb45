/*
 * Puts entries that wait for the device through one gate, keep(), which bounds them and reports
 * the first overflow; lost() sends unaccepted and waiting entries through it again.
 */
#include "pc/host/lines/kept_while_away.h"

namespace pc::host {

const char KeptWhileAway::kOverflowWords[] =
    "is still away after 64 KiB more output; what waited for it was dropped";

bool KeptWhileAway::keep_byte(std::uint8_t byte, const State& now) {
  return keep({false, byte, now});
}

bool KeptWhileAway::keep_state(const State& now) {
  return keep({true, 0, now});
}

bool KeptWhileAway::keep(const Entry& e) {
  bool say = false;
  // The 65537th entry clears the 65536 before it, then waits alone, or is dropped too if it is a
  // state.
  if (kept_.size() == kCapacity) {
    say = !overflowed_;
    overflowed_ = true;
    kept_.clear();
  }
  if (kept_.empty() && e.is_state)
    return say;
  kept_.push_back(e);
  return say;
}

bool KeptWhileAway::lost() {
  overflowed_ = false;
  std::deque<Entry> waited;
  // Emptied first, so that the in-flight entries go back in ahead of these.
  waited.swap(kept_);
  bool say = false;
  for (const InFlight& f : in_flight_)
    say = keep(f.entry) || say;
  in_flight_.clear();
  // What was queued and not accepted went with the connection.
  queued_ = replayed_until_ = accepted_;
  for (const Entry& e : waited)
    say = keep(e) || say;
  return say;
}

void KeptWhileAway::forget_accepted() {
  while (!in_flight_.empty() && in_flight_.front().end <= accepted_)
    in_flight_.pop_front();
}

}  // namespace pc::host
