#include "station/loader_transcript.h"

#include <cstring>

namespace station {

namespace {

// The loader's own words that mark where a pass is.
const char kPrompt[] = "Press ESC to exit, or any key when you are ready to continue.";
const char kContact[] = "Establishing communications with GPS.";
const char kSending[] = "Sending New Configuration Data.";
const char kSent[] = "Configuration sent.";
const char kAccepted[] = "Configuration Accepted!";
const char kReadingBack[] = "Reading Back Configuration Data.";
const char kVerified[] = "Configuration Verified!";
const char kReset[] = "GPS will now reset into new configuration.";
const char kError[] = "ERROR: ";
const char kDebug[] = "DM: ";

// The break sequence writes ten dots, five in each pause between its bursts; the version wait
// writes its first at once.
constexpr int kBreakSequenceDots = 10;

}  // namespace

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kStarting:
      return "starting";
    case Phase::kReady:
      return "ready";
    case Phase::kBreaks:
      return "breaks";
    case Phase::kVersion:
      return "version";
    case Phase::kSending:
      return "sending";
    case Phase::kWaiting:
      return "waiting";
    case Phase::kVerifying:
      return "verifying";
    case Phase::kResetting:
      return "resetting";
  }
  return "";
}

LoaderTranscript::LoaderTranscript(bool skip_break, bool verify)
    : skip_break_(skip_break), verify_(verify) {}

void LoaderTranscript::enter(Phase phase) {
  if (phase != phase_)
    entered_.push_back(phase);
  phase_ = phase;
  dots_ = 0;
}

std::vector<Phase> LoaderTranscript::take_entered() {
  std::vector<Phase> entered;
  entered.swap(entered_);
  return entered;
}

bool LoaderTranscript::line_ends_with(const char* text) const {
  std::size_t n = std::strlen(text);
  return line_.size() >= n && line_.compare(line_.size() - n, n, text) == 0;
}

// A dot is progress where it follows the period of a "Please wait." or another dot, begins a
// line (after a frame's dump under ~d) or stands on a debug line: every other period ends a
// sentence of a message.
void LoaderTranscript::feed(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    char c = bytes[i];
    bool loading = phase_ >= Phase::kBreaks;
    if (c == '.' && loading && (previous_ == '.' || line_.empty() || line_.rfind(kDebug, 0) == 0)) {
      ++dots_;
      if (phase_ == Phase::kBreaks && dots_ > kBreakSequenceDots) {
        enter(Phase::kVersion);
        dots_ = 1;
      }
    } else if (c == '\n') {
      on_line_end();
      line_.clear();
    } else {
      line_ += c;
      on_text();
    }
    previous_ = c;
  }
}

void LoaderTranscript::end() {
  on_line_end();
  line_.clear();
}

void LoaderTranscript::on_text() {
  if (line_ == kError)
    in_error_ = error_.empty();
  if (line_ends_with(kPrompt)) {
    if (phase_ == Phase::kStarting)
      enter(Phase::kReady);
  } else if (line_ends_with(kContact)) {
    enter(skip_break_ ? Phase::kVersion : Phase::kBreaks);
  } else if (line_ends_with(kSending)) {
    enter(Phase::kSending);
  } else if (line_ends_with(kSent)) {
    enter(Phase::kWaiting);
  } else if (line_ends_with(kAccepted)) {
    accepted_ = true;
    enter(verify_ ? Phase::kVerifying : Phase::kResetting);
  } else if (line_ends_with(kReadingBack)) {
    enter(Phase::kVerifying);
  } else if (line_ends_with(kVerified)) {
    verified_ = true;
  } else if (line_ends_with(kReset)) {
    enter(Phase::kResetting);
  }
}

void LoaderTranscript::on_line_end() {
  if (in_error_) {
    error_ = line_.substr(std::strlen(kError));
    in_error_ = false;
  }
}

}  // namespace station
