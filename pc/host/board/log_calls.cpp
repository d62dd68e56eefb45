// The pc.h calls of the record of passes, on the host machine. In a file of their own, which
// nothing in the machine refers to, so that a test of the loader's log line can stand in
// for them.
#include <cstdio>
#include <ctime>

#include "pc/host/board/boot.h"
#include "pc/host/board/real_time.h"
#include "pc/host/process/pass_log.h"
#include "pc/pc.h"

namespace {

char run_id[sizeof(PC_LOG_STAMP::run)];

}  // namespace

extern "C" {

int16_t pc_log_stamp(uint8_t port, PC_LOG_STAMP* stamp) {
  if (!pc::host::pass_log_kept())
    return 0;
  // Only the main line takes a stamp and nothing else but the trace's date at boot (on the
  // main line too) asks std::gmtime, so its one result is safe here until it is used.
  std::time_t now = std::time(nullptr);
  const std::tm utc = *std::gmtime(&now);
  std::strftime(stamp->time, sizeof stamp->time, "%Y-%m-%dT%H:%M:%SZ", &utc);
  stamp->millis = static_cast<uint32_t>(pc::host::booted_cpu().machine().now() / 1000000);
  stamp->line = pc::host::line_name((port & 1) + 1);
  if (run_id[0] == '\0') {
    char start[20];
    std::strftime(start, sizeof start, "%Y%m%dT%H%M%SZ", &utc);
    std::snprintf(run_id, sizeof run_id, "%s-%ld", start, pc::host::process_number());
  }
  std::snprintf(stamp->run, sizeof stamp->run, "%s", run_id);
  return 1;
}

void pc_log_append(const char* text) {
  pc::host::append_to_pass_log(text);
}

}  // extern "C"
