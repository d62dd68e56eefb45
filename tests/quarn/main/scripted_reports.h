// The sensor's side of a pass on virtual time, for a scripted line: its version report and
// its accept, each sent so that its last byte arrives at a given time; and the pass itself.
#ifndef TESTS_QUARN_MAIN_SCRIPTED_REPORTS_H
#define TESTS_QUARN_MAIN_SCRIPTED_REPORTS_H

#include <cstdint>
#include <vector>

#include "pc/machine/line.h"
#include "pc/machine/scripted_peer.h"
#include "quarn/main.h"

const pc::machine::Nanos kChar = pc::machine::char_nanos({9600, 8, 'O', 1});
const std::vector<std::uint8_t> kVersionReport = {0x10, 0x45, 1, 2, 3,  4,    5,
                                                  6,    7,    8, 9, 10, 0x10, 0x03};
const std::vector<std::uint8_t> kAccepted = {0x10, 0x8F, 0x12, 0x10, 0x03};

// Tick `n` of the machine's clock, in machine time.
constexpr pc::machine::Nanos tick(double n) {
  return static_cast<pc::machine::Nanos>(n * pc::machine::kTickNanos);
}

inline void send_ending_at(pc::machine::ScriptedPeer& peer, pc::machine::Nanos last,
                           const std::vector<std::uint8_t>& frame) {
  peer.send(last - static_cast<pc::machine::Nanos>(frame.size() - 1) * kChar, frame);
}

// One pass of the load on COM1, the library, the port and the timer set up before it and
// given back after it, as the program runs it.
inline INT16 load_one_pass() {
  glLibraryInit(0, 0);
  static ConfigParams params;
  params.CommPort = 1;
  PlatInit(params.CommPort, 0);
  TimerHook();
  INT16 result = MainLoop(&params);
  TimerRestore();
  PlatRestore();
  return result;
}

#endif
