/*
 * Rations the stderr log by the sensor's own clock: record lines that are not frames or bursts are
 * skipped, the others count against a quota for their second, and the first line of another second
 * reports the previous one's surplus.
 */
#include "sensor/program/frame_log.h"

#include <cstdio>
#include <cstdlib>

namespace sensor_program {

namespace {

constexpr long long kSecond = 1000000000;

struct Log {
  // -1 matches no second from 0 up, so the first line opens a fresh count.
  long long second = -1;
  int shown = 0;
  long long held = 0;
} g_log;

}  // namespace

void log_held() {
  if (g_log.held == 0)
    return;
  std::fprintf(stderr, "quarn-sensor: %lld.000 and %lld more frames and bursts in that second\n",
               g_log.second, g_log.held);
  g_log.held = 0;
}

void log_record_line(const std::string& line) {
  std::size_t sp = line.find(' ');
  if (line.compare(sp + 1, 6, "frame ") != 0 && line.compare(sp + 1, 6, "burst ") != 0)
    return;
  long long t = std::atoll(line.c_str());
  if (t / kSecond != g_log.second) {
    // Must come before the second is overwritten, as the summary prints the old one.
    log_held();
    g_log.second = t / kSecond;
    g_log.shown = 0;
  }
  if (g_log.shown == kLogPerSecond) {
    ++g_log.held;
    return;
  }
  ++g_log.shown;
  std::fprintf(stderr, "quarn-sensor: %lld.%03lld %s\n", t / kSecond, t / 1000000 % 1000,
               line.c_str() + sp + 1);
}

}  // namespace sensor_program
