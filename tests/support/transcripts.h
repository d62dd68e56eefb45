// Console transcripts compared with the expected ones.
#ifndef TESTS_SUPPORT_TRANSCRIPTS_H
#define TESTS_SUPPORT_TRANSCRIPTS_H

#include <string>

namespace test_support {

// The console output with every run of dots (and the dots alone) compared: true when `got`
// equals `expected` except that a run of dots may be one longer or shorter, as the jitter
// of a real clock allows.
bool same_within_dots(const std::string& expected, const std::string& got, std::string* why);

// Where two transcripts part, with some context and control characters shown escaped, for a
// readable failure.
std::string first_difference(const std::string& want, const std::string& got);

}  // namespace test_support

#endif
