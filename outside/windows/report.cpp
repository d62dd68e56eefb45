// Standard error on Windows: one WriteFile of the whole line, with Windows line ends.
#include "outside/report.h"

#include <windows.h>

#include <cstring>

namespace outside {

void report(const char* text, std::size_t n) {
  char line[kReportMost + 4];
  if (n > kReportMost)
    n = kReportMost;
  line[0] = '\r';
  line[1] = '\n';
  std::memcpy(line + 2, text, n);
  line[n + 2] = '\r';
  line[n + 3] = '\n';
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(n + 4), &written, nullptr);
}

}  // namespace outside
