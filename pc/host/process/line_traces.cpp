#include "pc/host/process/line_traces.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "outside/files.h"
#include "pc/machine/line_trace.h"

namespace pc::host {

namespace {

// Text gathered before a write: a few dozen characters of the line.
constexpr std::size_t kWriteSize = 4096;

struct TraceFile {
  std::string variable;
  std::string path;
  int fd = -1;
  std::unique_ptr<pc::machine::LineTrace> trace;
  std::string text;
  bool failed = false;
};

TraceFile traces[2];

void write_out(TraceFile& f) {
  std::size_t done = 0;
  while (!f.failed && done < f.text.size()) {
    std::ptrdiff_t n = outside::write_unsignalled(f.fd, f.text.data() + done, f.text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      std::fprintf(stderr, "%s: cannot write '%s': %s; the trace ends here\n", f.variable.c_str(),
                   f.path.c_str(), std::strerror(n < 0 ? errno : EIO));
      f.failed = true;
    }
    done += static_cast<std::size_t>(n);
  }
  f.text.clear();
}

// The variable of another of the run's files that `path` names too, or null. Emptying it for
// a trace would lose what it holds (a station's log), and two writers of one file, each at
// its own offset, write over each other.
const char* other_output(const std::string& variable, const char* path) {
  static const char* const kOutputs[] = {
      "QUARN_COM1_TRACE",  "QUARN_COM2_TRACE",  "QUARN_LOG",        "QUARN_COM1_RECORD",
      "QUARN_COM2_RECORD", "QUARN_COM1_EEPROM", "QUARN_COM2_EEPROM"};
  for (const char* other : kOutputs) {
    const char* theirs = std::getenv(other);
    if (variable != other && theirs && outside::same_file(path, theirs))
      return other;
  }
  return nullptr;
}

// When the trace is made, in UTC, for its $date. Plugged at boot on the main line, which is
// the only one that asks std::gmtime.
std::string today() {
  std::time_t now = std::time(nullptr);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now)) == 0)
    return "";
  return text;
}

}  // namespace

bool plug_trace(int com, pc::machine::LinePeer* inner, pc::machine::LinePeer** plugged,
                std::string* error) {
  *plugged = inner;
  TraceFile& f = traces[com - 1];
  f = TraceFile();
  f.variable = "QUARN_COM" + std::to_string(com) + "_TRACE";
  const char* path = std::getenv(f.variable.c_str());
  if (!path)
    return true;
  f.path = path;
  if (const char* owner = other_output(f.variable, path)) {
    *error = f.variable + ": cannot create '" + f.path + "': it is the file of " + owner +
             " (name a file of its own)";
    return false;
  }
  f.fd = outside::open_output(f.variable, f.path, outside::OutputMode::kCreate, error);
  if (f.fd < 0)
    return false;
  f.trace = std::make_unique<pc::machine::LineTrace>(inner, "COM" + std::to_string(com), today());
  *plugged = f.trace.get();
  // The header at once: a run refused after this, or ended by a crash, still leaves a VCD.
  f.trace->take(&f.text, false);
  write_out(f);
  return true;
}

bool tracing() {
  return traces[0].trace || traces[1].trace;
}

void write_traces() {
  for (TraceFile& f : traces) {
    if (!f.trace)
      continue;
    // Taken even once the file has failed (and dropped then), or the waveform's changes
    // would pile up for as long as the line is busy.
    f.trace->take(&f.text, false);
    if (f.failed || f.text.size() >= kWriteSize)
      write_out(f);
  }
}

void finish_traces() {
  for (TraceFile& f : traces) {
    if (!f.trace)
      continue;
    if (!f.failed) {
      f.trace->take(&f.text, true);
      write_out(f);
    }
    if (f.fd >= 0 && !outside::close_output(f.fd) && !f.failed) {
      std::fprintf(stderr, "%s: cannot write '%s': %s\n", f.variable.c_str(), f.path.c_str(),
                   std::strerror(errno));
    }
    f.fd = -1;
  }
}

}  // namespace pc::host
