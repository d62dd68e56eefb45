// What the station shows while its lines load: on a terminal that holds it, a table with a
// row per line (its number and name, the phase, the phase's dots, the result), redrawn in
// place; elsewhere one plain line per event (a line enters a phase, a line ends).
#ifndef STATION_STATION_VIEW_H
#define STATION_STATION_VIEW_H

#include <cstdio>
#include <string>
#include <vector>

#include "station/loader_transcript.h"

namespace station {

struct LineStatus {
  Phase phase = Phase::kStarting;
  int dots = 0;
  std::string result;  // empty while its loader runs
};

class StationView {
 public:
  // A table when `out` is a terminal with room for a row per line; `now` is what is known
  // already (and needs no event line).
  StationView(std::FILE* out, const std::vector<std::string>& names,
              const std::vector<LineStatus>& now);

  bool table() const { return table_; }
  // The line's status as it is now: an event line when something changed, else a row to draw.
  void update(std::size_t line, const LineStatus& status);
  // Draws the rows that changed (the table only).
  void draw();
  // The table's last drawing, left above what follows.
  void finish();

 private:
  std::string row(std::size_t line) const;

  std::FILE* out_;
  std::vector<std::string> names_;
  std::vector<LineStatus> shown_;
  bool table_ = false;
  bool drawn_ = false, dirty_ = false;
  std::size_t width_ = 80;
};

}  // namespace station

#endif
