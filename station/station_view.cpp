/*
 * Shows how the lines are doing, as a table redrawn in place or as a text line per event. The
 * constructor chooses the form once, from the terminal's size. Every change passes through
 * update(), which stores it and then either prints it or marks the table dirty for the next
 * draw().
 */
#include "station/station_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace station {

namespace {

constexpr std::size_t kNameWidth = 30;
constexpr int kShownDots = 16;

// `width` must be at least 3, or the subtraction wraps around. A text of 33 bytes in a width of 30
// keeps its first 27 and gets three dots.
std::string fit(const std::string& text, std::size_t width) {
  if (text.size() <= width)
    return text + std::string(width - text.size(), ' ');
  return text.substr(0, width - 3) + "...";
}

}  // namespace

StationView::StationView(std::FILE* out, const std::vector<std::string>& names,
                         const std::vector<LineStatus>& now)
    : out_(out), names_(names), shown_(now) {
  struct winsize size = {};
  if (isatty(fileno(out)) && ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    width_ = size.ws_col;
    // Redrawn in place, the table must not scroll: a header and a row per line, and the
    // cursor's own line.
    table_ = names.size() + 2 <= size.ws_row;
  }
}

std::string StationView::row(std::size_t line) const {
  const LineStatus& s = shown_[line];
  std::string dots(static_cast<std::size_t>(s.dots < kShownDots ? s.dots : kShownDots), '.');
  // The columns before the result take 30 + 1 + 10 + 1 + 16 + 1 = 59 characters, so at a width of
  // 80, cut to 79, the result has 20.
  std::string text = fit(std::to_string(line + 1) + " " + names_[line], kNameWidth) + " " +
                     fit(s.result.empty() ? phase_name(s.phase) : "done", 10) + " " +
                     fit(dots, kShownDots) + " " + s.result;
  // A row wider than the terminal would wrap and move every row below it.
  if (text.size() >= width_)
    text.resize(width_ - 1);
  return text;
}

void StationView::update(std::size_t line, const LineStatus& status) {
  LineStatus& shown = shown_[line];
  bool event = status.phase != shown.phase || status.result != shown.result;
  if (!event && status.dots == shown.dots)
    return;
  shown = status;
  if (table_) {
    dirty_ = true;
    return;
  }
  // New dots alone are no event, or plain output would fill with repeats of the same phase.
  if (!event)
    return;
  std::fprintf(out_, "line %zu, %s: %s\n", line + 1, names_[line].c_str(),
               status.result.empty() ? phase_name(status.phase) : status.result.c_str());
  std::fflush(out_);
}

void StationView::draw() {
  if (!table_ || (drawn_ && !dirty_))
    return;
  std::string text;
  if (drawn_) {
    // The last drawing left the cursor below the bottom row: with 3 lines, 4 up is the header
    // again.
    text += "\x1b[" + std::to_string(names_.size() + 1) + "A";
  } else {
    text += "\n";
  }
  std::string header = fit("  line", kNameWidth) + " " + fit("phase", 10) + " " +
                       fit("progress", kShownDots) + " result";
  if (header.size() >= width_)
    header.resize(width_ - 1);
  // Clearing to the end of the row removes what a longer earlier text left there.
  text += "\r" + header + "\x1b[K\n";
  for (std::size_t i = 0; i < names_.size(); ++i)
    text += "\r" + row(i) + "\x1b[K\n";
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  drawn_ = true;
  dirty_ = false;
}

void StationView::finish() {
  // Marked dirty so that draw() does not skip the last drawing; without a table it still does
  // nothing.
  dirty_ = true;
  draw();
}

}  // namespace station
