// Reading the expected files of the end-to-end tests: whole files, the '|' separated case
// lists, and the \xHH escapes that stand for keys and control characters in them.
#ifndef TESTS_E2E_EXPECTED_FILES_H
#define TESTS_E2E_EXPECTED_FILES_H

#include <string>
#include <vector>

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
// `s` with every \xHH replaced by the byte HH.
std::string unescape(const std::string& s);
// The fields of `s` between `sep`s; a trailing `sep` ends with an empty field.
std::vector<std::string> split(const std::string& s, char sep);

#endif
