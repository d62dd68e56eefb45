#include "pc/host/lines/kept_while_away.h"

namespace pc::host {

const char KeptWhileAway::kOverflowWords[] =
    "is still away after 64 KiB more output; what waited for it was dropped";

bool KeptWhileAway::keep_byte(std::uint8_t byte, const State& now) {
  return keep({false, byte, now}, now);
}

bool KeptWhileAway::keep_state(const State& now) {
  return keep({true, 0, now}, now);
}

bool KeptWhileAway::keep(const Entry& e, const State& now) {
  bool say = false;
  if (kept_.size() == kCapacity) {
    say = !overflowed_;
    overflowed_ = true;
    kept_.clear();
  }
  if (kept_.empty()) {
    if (e.is_state)
      return say;
    from_ = now;
  }
  kept_.push_back(e);
  return say;
}

}  // namespace pc::host
