/*
 * Compares console transcripts and describes a mismatch in words for the test's failure message.
 * The two functions are independent: one allows for timing in the runs of dots, the other finds
 * the first byte that differs.
 */
#include "tests/support/transcripts.h"

#include <cstdio>

namespace test_support {

// Walks both texts with an index each, since they drift apart when runs differ in length. `why` is
// written only on a mismatch.
bool same_within_dots(const std::string& expected, const std::string& got, std::string* why) {
  std::size_t i = 0, j = 0;
  while (i < expected.size() || j < got.size()) {
    std::size_t di = 0, dj = 0;
    while (i + di < expected.size() && expected[i + di] == '.')
      ++di;
    while (j + dj < got.size() && got[j + dj] == '.')
      ++dj;
    if (di > 0 || dj > 0) {
      // Three dots against four pass, three against five fail. A single dot may also be missing
      // altogether.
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

std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i])
    ++i;
  // Both texts are cut at the same offset: a difference at byte 200 shows bytes 140 to 259. It
  // never exceeds either length, so substr() cannot throw.
  std::size_t from = i > 60 ? i - 60 : 0;
  auto show = [&](const std::string& s) {
    std::string out;
    for (char ch : s.substr(from, 120)) {
      if (ch == '\n')
        out += "\\n";
      else if (ch == '\t')
        out += "\\t";
      else if (static_cast<unsigned char>(ch) < 0x20) {
        // Room for a backslash, x, two digits and the terminating null, as in \x1b.
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(ch));
        out += hex;
      } else
        out += ch;
    }
    return out;
  };
  return "at byte " + std::to_string(i) + "\n  want: " + show(want) + "\n  got:  " + show(got);
}

}  // namespace test_support
