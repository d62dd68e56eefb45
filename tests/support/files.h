// Temporary files and whole-file reads and writes for the tests and benchmarks.
#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

#include <string>
#include <vector>

namespace test_support {

// A new empty file in $TMPDIR (or /tmp) whose name holds `tag`; the caller removes it.
std::string temp_path(const std::string& tag);
// A new empty directory in $TMPDIR (or /tmp) whose name holds `tag`; see remove_tree().
std::string temp_dir(const std::string& tag);
// Removes `dir` and everything below it.
void remove_tree(const std::string& dir);

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
// Replaces the file with `text`; false when it cannot be written.
bool write_file(const std::string& path, const std::string& text);
// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace test_support

#endif
