// QUARN_LOG for a station: one line per sensor, the line its loader wrote for its pass,
// with the by-id name of a USB adapter's line beside `line`, and what groups the station's
// records (each loader is a run of its own): the station's run, in the loaders' form, and
// the batch in it. A line whose loader ended without a pass (its port could not be opened)
// gets one from the station in the same form.
#ifndef STATION_STATION_LOG_H
#define STATION_STATION_LOG_H

#include <string>

namespace station {

class StationLog {
 public:
  StationLog() = default;
  ~StationLog();
  StationLog(const StationLog&) = delete;
  StationLog& operator=(const StationLog&) = delete;

  // Opens `path` for appending (never through a symbolic link); false with one line in
  // *error.
  bool open(const std::string& path, std::string* error);
  bool is_open() const { return fd_ >= 0; }
  // The lines from here on belong to batch `batch` (1, 2, ...).
  void begin_batch(int batch) { batch_ = batch; }

  // The lines a loader wrote to its own log file, each with `by_id` put in when not empty.
  // False when it wrote none.
  bool add_loader_lines(const std::string& loader_log, const std::string& by_id);
  // A line for a loader that left none: its variant, line, result, exit code and why.
  void add_station_line(int variant, const std::string& line, const std::string& by_id,
                        const char* result, int code, const std::string& error);
  // Syncs what was written (at the end of each batch).
  void sync();

 private:
  void append(const std::string& line);
  // by_id, station_run and batch, to go before "result".
  std::string station_fields(const std::string& by_id) const;

  int fd_ = -1;
  std::string run_;
  int batch_ = 0;
  bool failed_ = false;
};

// `text` as a JSON string, quoted.
std::string json_string(const std::string& text);

}  // namespace station

#endif
