// A run of the station: batches of lines, each line loaded by its own loader child, one
// dialogue per batch on the station's console, and the ends of the run (ESC, Ctrl-C, TERM)
// that end every child in order and give the console back.
#ifndef STATION_STATION_RUN_H
#define STATION_STATION_RUN_H

#include <memory>
#include <string>
#include <vector>

#include "station/loader_child.h"
#include "station/loader_transcript.h"
#include "station/station_cmdline.h"
#include "station/station_keys.h"
#include "station/station_log.h"
#include "station/station_view.h"

namespace station {

// Results of a batch, as a loader's pass has them.
constexpr int kBatchLoaded = 0;
constexpr int kBatchFailed = 1;
constexpr int kBatchLeft = 2;

class StationRun {
 public:
  // `loader` is the variant's program; `env` the environment every child starts from;
  // `work_dir` a private folder for the loaders' own logs; `log` may be closed.
  StationRun(const Settings& settings, std::string loader, std::vector<std::string> env,
             std::string work_dir, StationLog* log);
  ~StationRun();

  // Removes the loaders' own logs and the folder (at the end of the run).
  void clean_up();

  // The signals that end the run (INT, TERM, HUP, QUIT) and the end of a child are caught from
  // here on.
  static void catch_signals();

  // One batch: every line started, the dialogue, the load, the summary.
  int batch();
  // The loader's prompt and question, on the station's console: 2 for ESC, else 0; 1 for yes,
  // else 0.
  int prompt(const std::string& text);
  int yes_no(const std::string& text);

 private:
  struct Line {
    std::unique_ptr<LoaderChild> child;
    std::unique_ptr<LoaderTranscript> transcript;
    std::string err;      // its standard error
    std::string log;      // its own QUARN_LOG
    std::string by_id;    // the stable name of its device, if any
    std::string result;   // empty while it runs
    bool loaded = false;  // and verified under --verify
    bool late = false;    // it did not come to its first prompt in time
  };

  std::vector<std::string> environment(std::size_t line) const;
  void start_lines();
  // Waits up to `ms` for the children's output, their ends, a signal or (with `keys`) a key:
  // true when a key can be read.
  bool wait(int ms, bool keys);
  // Waits up to `ms` until every child has ended.
  void wait_all_ended(int ms);
  bool all_ended() const;
  std::size_t count_in(Phase phase) const;
  void ended(std::size_t index);
  LineStatus status(std::size_t index) const;
  // Ends the run on a signal from outside: every child told to end, and waited for, in
  // order; the summary and the log; the console given back.
  [[noreturn]] void stop(int signal_number);
  void end_children(int signal_number);
  void end_late_lines();
  void summary(int result);

  Settings settings_;
  std::string loader_;
  std::vector<std::string> env_;
  std::string work_dir_;
  StationLog* log_;
  Keyboard keyboard_;
  std::vector<Line> lines_;
  std::unique_ptr<StationView> view_;
  int batches_ = 0;
  bool stopping_ = false;
};

}  // namespace station

#endif
