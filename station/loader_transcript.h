// What a loader's console output says about its pass, read as it comes: whether it waits at
// its first prompt, the phase of the load, the progress dots of that phase, and how the pass
// ended in the loader's own words. The exit code remains the truth about the result; this is
// what the station shows while the pass runs and why it failed.
#ifndef STATION_LOADER_TRANSCRIPT_H
#define STATION_LOADER_TRANSCRIPT_H

#include <cstddef>
#include <string>
#include <vector>

namespace station {

enum class Phase {
  kStarting,   // banner, opening the port
  kReady,      // at the first prompt
  kBreaks,     // the break sequence
  kVersion,    // waiting for the version report
  kSending,    // the configuration on its way
  kWaiting,    // waiting for the sensor's answer
  kVerifying,  // reading the image back (~v)
  kResetting,  // the reset command, after the answer (and the read-back)
};

const char* phase_name(Phase phase);

class LoaderTranscript {
 public:
  // `skip_break`: the loader runs with -b (no break sequence); `verify`: with ~v.
  LoaderTranscript(bool skip_break, bool verify);

  void feed(const char* bytes, std::size_t n);
  // The output has ended: a last line without its line end counts.
  void end();

  Phase phase() const { return phase_; }
  // The dots of the current phase.
  int dots() const { return dots_; }
  // "Configuration Accepted!" was written.
  bool accepted() const { return accepted_; }
  // "Configuration Verified!": the read-back matched what was sent (~v).
  bool verified() const { return verified_; }
  // The first error message of the pass, without its "ERROR: " lead; empty when none.
  const std::string& error() const { return error_; }
  // The phases entered since the last call, in order: what one read brought may pass
  // through several, and each is an event of its own.
  std::vector<Phase> take_entered();

 private:
  void enter(Phase phase);
  void on_text();
  void on_line_end();
  bool line_ends_with(const char* text) const;

  bool skip_break_, verify_;
  Phase phase_ = Phase::kStarting;
  int dots_ = 0;
  bool accepted_ = false, verified_ = false;
  std::string line_;  // the current line, progress dots left out
  char previous_ = '\n';
  std::string error_;
  bool in_error_ = false;
  std::vector<Phase> entered_;
};

}  // namespace station

#endif
