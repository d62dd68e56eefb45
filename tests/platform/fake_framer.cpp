#include "fake_framer.h"

#include "ilib/gpslib.h"

UBYTE debug_mode;

namespace fake_framer {

std::vector<std::uint8_t> offered;
std::function<bool(std::uint8_t)> refuse;
std::function<void(std::uint8_t)> inside;

void reset() {
  offered.clear();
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
