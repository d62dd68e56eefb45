// The log of the program's calls into the machine, kept for tests on virtual time only (it
// grows, so it is never kept where an interrupt is a signal).
#ifndef PC_HOST_CPU_CALL_LOG_H
#define PC_HOST_CPU_CALL_LOG_H

#include <cstdint>
#include <vector>

#include "pc/machine/line.h"
#include "pc/pc.h"

namespace pc::host {

// One call of the program into the machine.
struct Call {
  enum Kind : std::uint8_t { kIn, kOut, kBiosSerialInit, kGetVector, kSetVector };
  Kind kind;
  std::uint16_t number;  // port; BIOS port number; vector number
  std::uint8_t value;    // byte read or written; BIOS parameter byte
  ISR_VECTOR routine;    // vector read or set
  pc::machine::Nanos t;  // when; not compared

  bool operator==(const Call& o) const {
    return kind == o.kind && number == o.number && value == o.value && routine == o.routine;
  }
  bool operator!=(const Call& o) const { return !(*this == o); }
};

// Null while nothing is logged.
extern std::vector<Call>* call_log;

inline void log_call(Call::Kind kind, std::uint16_t number, std::uint8_t value, ISR_VECTOR routine,
                     pc::machine::Nanos t) {
  if (call_log)
    call_log->push_back({kind, number, value, routine, t});
}

}  // namespace pc::host

#endif
