// Standard error on Linux: one write(2), which a signal handler may make.
#include "outside/report.h"

#include <unistd.h>

#include <cstring>

namespace outside {

void report(const char* text, std::size_t n) {
  char line[kReportMost + 2];
  if (n > kReportMost)
    n = kReportMost;
  line[0] = '\n';
  std::memcpy(line + 1, text, n);
  line[n + 1] = '\n';
  ssize_t w = write(STDERR_FILENO, line, n + 2);
  (void)w;  // nowhere else to say it
}

}  // namespace outside
