// The case lists of the expected files (tests/e2e/expected, tests/faults/expected): '|'
// separated fields, with \xHH escapes that stand for keys and control characters.
#ifndef TESTS_SUPPORT_CASES_H
#define TESTS_SUPPORT_CASES_H

#include <ostream>
#include <string>
#include <vector>

namespace test_support {

// `s` with every \xHH replaced by the byte HH.
std::string unescape(const std::string& s);
// The fields of `s` between `sep`s; a trailing `sep` ends with an empty field.
std::vector<std::string> split(const std::string& s, char sep);

// One line of a case list: name|variant|scenario|keys|exit code|arguments, the keys escaped.
struct LoaderCase {
  std::string name;
  int variant = 1;
  std::string scenario;
  std::string keys;
  int exit_code = 0;
  std::string arguments;  // the loader's command line after its name, blank-separated

  std::vector<std::string> args() const;
};

// Names a case in the test list by its name alone.
void PrintTo(const LoaderCase& c, std::ostream* os);

// The cases of the list at `path`, in order; '#' lines and blank lines are comments.
std::vector<LoaderCase> load_cases(const std::string& path);

}  // namespace test_support

#endif
