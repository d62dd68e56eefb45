// The log of the program's calls into the machine, kept for tests on virtual time only (it
// grows, so it is never kept where an interrupt is a signal).
#ifndef PC_HOST_CALL_LOG_H
#define PC_HOST_CALL_LOG_H

#include <vector>

#include "pc/host/testing.h"

namespace pch {

// Null while nothing is logged.
extern std::vector<pct::Call>* call_log;

inline void log_call(pct::Call::Kind kind, std::uint16_t number, std::uint8_t value,
                     ISR_VECTOR routine, pcm::Nanos t) {
  if (call_log)
    call_log->push_back({kind, number, value, routine, t});
}

}  // namespace pch

#endif
