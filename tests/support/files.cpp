/*
 * Makes temporary files and directories from one shared name template, and reads, writes and
 * removes what the tests put there. Each name is created as it is chosen, so tests that run at
 * once do not get the same path.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace test_support {

namespace {

std::string temp_pattern(const std::string& tag) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/quarn_" + tag + "_XXXXXX";
}

}  // namespace

std::string temp_path(const std::string& tag) {
  std::string path = temp_pattern(tag);
  // mkstemp replaces the XXXXXX inside the string itself, which is why it gets a pointer into
  // `path`.
  int fd = mkstemp(&path[0]);
  if (fd >= 0)
    close(fd);
  return path;
}

std::string temp_dir(const std::string& tag) {
  std::string path = temp_pattern(tag);
  return mkdtemp(&path[0]) ? path : std::string();
}

void remove_tree(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      std::string path = dir + "/" + name;
      struct stat st;
      // lstat, not stat: a symbolic link to a directory is unlinked as a link, and the tree it
      // points to is not entered.
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_tree(path);
      } else {
        unlink(path.c_str());
      }
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

}  // namespace test_support
