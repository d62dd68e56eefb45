/*
 * Reads decimal text digit by digit and refuses it unless all of it is a number within the limits;
 * read_port adds the port range and the wording of a refusal.
 */
#include "outside/numbers.h"

namespace outside {

bool read_number(const std::string& text, double min, double max, bool fraction, double* value) {
  double whole = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    whole = whole * 10 + (text[i] - '0');
    // Stopping here keeps a long row of digits from growing without bound.
    if (whole > max)
      return false;
  }
  if (i == 0)
    return false;
  if (i < text.size()) {
    if (!fraction || text[i] != '.' || i + 1 == text.size())
      return false;
    // "1.25" adds 2 * 0.1, then 5 * 0.01.
    double scale = 0.1;
    for (++i; i < text.size(); ++i, scale /= 10) {
      if (text[i] < '0' || text[i] > '9')
        return false;
      whole += (text[i] - '0') * scale;
    }
  }
  // A fraction can still pass max: 10.5 with max 10.
  if (whole < min || whole > max)
    return false;
  *value = whole;
  return true;
}

bool read_port(const std::string& text, bool any, unsigned* port, std::string* why) {
  double n = 0;
  if (!read_number(text, any ? 0 : 1, 65535, false, &n)) {
    *why = "'" + text + "' is not a port (" + (any ? "0 to 65535, 0: any free one" : "1 to 65535") +
           ")";
    return false;
  }
  *port = static_cast<unsigned>(n);
  return true;
}

}  // namespace outside
