/*
 * Keeps the station's log: JSON records, a line each, appended to one descriptor. Records come in
 * two ways, taken over from a loader's own log with the station's fields put in, or built whole
 * here, and both go out through append(). The run's name is made in open() and the batch number
 * set by begin_batch(), and station_fields() reads both as a record is made, so they must be set
 * before the records they mark.
 */
#include "station/station_log.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "outside/files.h"

namespace station {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up do not fall under the control character test, so UTF-8
  // text passes through unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char piece[8];
      std::snprintf(piece, sizeof piece, "\\u%04x", c);
      out += piece;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

StationLog::~StationLog() {
  if (fd_ >= 0)
    close(fd_);
}

bool StationLog::open(const std::string& path, std::string* error) {
  fd_ = outside::open_output("quarn-station", path, outside::OutputMode::kAppend, error);
  char start[32];
  time_t now = time(nullptr);
  struct tm utc;
  strftime(start, sizeof start, "%Y%m%dT%H%M%SZ", gmtime_r(&now, &utc));
  // The start time is exact to a second only; the process id tells apart two stations started
  // within the same one.
  run_ = std::string(start) + "-" + std::to_string(getpid());
  return fd_ >= 0;
}

std::string StationLog::station_fields(const std::string& by_id) const {
  // The fields begin with a comma and end without one, so they fit directly before `,"result":`.
  std::string fields;
  if (!by_id.empty())
    fields += ",\"by_id\":" + json_string(by_id);
  return fields + ",\"station_run\":" + json_string(run_) + ",\"batch\":" + std::to_string(batch_);
}

// One write per line, as the loaders write theirs; a failure is said once and loses nothing
// else.
void StationLog::append(const std::string& line) {
  if (fd_ < 0)
    return;
  std::string whole = line + "\n";
  // The write comes before the test of failed_, so after a failure later lines are still tried and
  // just the message is held back.
  if (!outside::write_all(fd_, whole.data(), whole.size()) && !failed_) {
    failed_ = true;
    std::fprintf(stderr, "quarn-station: cannot write QUARN_LOG: %s\n", strerror(errno));
  }
}

bool StationLog::add_loader_lines(const std::string& loader_log, const std::string& by_id) {
  std::ifstream in(loader_log);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    // Quotes inside a JSON string are escaped, so this text cannot match within a value. A line
    // without the field goes to the log as it is.
    std::size_t at = line.find(",\"result\":");
    if (at != std::string::npos)
      line.insert(at, station_fields(by_id));
    append(line);
    any = true;
  }
  return any;
}

void StationLog::add_station_line(int variant, const std::string& line, const std::string& by_id,
                                  const char* result, int code, const std::string& error) {
  char stamp[32];
  time_t now = time(nullptr);
  struct tm utc;
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", gmtime_r(&now, &utc));
  char head[128];
  // With a three-digit variant the head takes 82 of the 128 bytes; texts of any length are joined
  // to the std::string afterwards.
  std::snprintf(head, sizeof head,
                "{\"time\":\"%s\",\"program\":\"quarn%03d\",\"variant\":%d,\"port\":1,\"line\":",
                stamp, variant, variant);
  std::string text = head + json_string(line) + station_fields(by_id);
  text += ",\"result\":" + json_string(result) + ",\"code\":" + std::to_string(code) +
          ",\"error\":" + json_string(error) + "}";
  append(text);
}

void StationLog::sync() {
  if (fd_ >= 0)
    fsync(fd_);
}

}  // namespace station
