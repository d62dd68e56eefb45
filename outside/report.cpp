/*
 * Formats a message in a stack buffer and hands it to report.
 */
#include "outside/report.h"

#include <cstdarg>
#include <cstdio>

namespace outside {

void reportf(const char* format, ...) {
  char line[kReportMost + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0)
    return;
  // vsnprintf returns the uncut length: 600 becomes 510 here.
  report(line,
         static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

}  // namespace outside
