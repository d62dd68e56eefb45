/*
 * Logs calls to the two receive functions and lets optional hooks decide their answers; the state
 * is global, so what one test sets stays until reset.
 */
#include "fake_framer.h"

#include "ilib/gpslib.h"

UBYTE debug_mode;

namespace fake_framer {

std::vector<std::uint8_t> offered;
std::function<bool(std::uint8_t)> refuse;
std::function<void(std::uint8_t)> inside;
std::vector<std::size_t> lost_after;
std::function<bool()> refuse_lost;

void reset() {
  offered.clear();
  lost_after.clear();
  refuse_lost = nullptr;
  refuse = nullptr;
  inside = nullptr;
}

}  // namespace fake_framer

INT16 glRecvCharFromGPS(UBYTE data) {
  fake_framer::offered.push_back(data);
  if (fake_framer::inside)
    fake_framer::inside(data);
  return fake_framer::refuse && fake_framer::refuse(data) ? 1 : 0;
}

INT16 glRecvCharLost(void) {
  if (fake_framer::refuse_lost && fake_framer::refuse_lost())
    return -1;
  // A refused notice leaves no entry; an accepted one stores the count of bytes offered so far.
  fake_framer::lost_after.push_back(fake_framer::offered.size());
  return 0;
}
