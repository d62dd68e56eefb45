#include "tests/support/transcripts.h"

namespace test_support {

bool same_within_dots(const std::string& expected, const std::string& got, std::string* why) {
  std::size_t i = 0, j = 0;
  while (i < expected.size() || j < got.size()) {
    std::size_t di = 0, dj = 0;
    while (i + di < expected.size() && expected[i + di] == '.')
      ++di;
    while (j + dj < got.size() && got[j + dj] == '.')
      ++dj;
    if (di > 0 || dj > 0) {
      if (di + 1 < dj || dj + 1 < di) {
        *why = "a run of " + std::to_string(dj) + " dots where " + std::to_string(di) +
               " were expected, after: " + got.substr(0, j);
        return false;
      }
      i += di;
      j += dj;
      continue;
    }
    if (i >= expected.size() || j >= got.size() || expected[i] != got[j]) {
      *why = "differs after: " + got.substr(0, j);
      return false;
    }
    ++i;
    ++j;
  }
  return true;
}

}  // namespace test_support
