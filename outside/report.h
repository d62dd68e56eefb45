// The program's one reporter of what happens while it runs (a line lost, a device back, a
// thread put back to normal priority): a line on standard error, on a line of its own (the
// console may stand in the middle of a line, such as a row of progress dots). Written in one
// write of the whole line, with no stdio lock taken and nothing allocated, so that it may be
// said from every thread, by the device context that holds the machine (while the main
// line it interrupted may hold the stdio lock), and in a signal handler. The ends of the
// program say their last line through pc/host/process/stop.h instead. The write is the
// system's (outside/linux/ here; another system's binding adds a folder of its own).
#ifndef OUTSIDE_REPORT_H
#define OUTSIDE_REPORT_H

#include <cstddef>

namespace outside {

// The longest line said; a longer one is cut.
constexpr std::size_t kReportMost = 510;

// Says `n` characters of `text` (no newline in them). Safe in a signal handler.
void report(const char* text, std::size_t n);
// Says the line that `format` makes of the rest, as printf formats; not in a signal handler.
void reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace outside

#endif
