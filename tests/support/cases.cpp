/*
 * Reads a case list into LoaderCase records: each line is split at '|' first and the keys field
 * unescaped after, so a \x7C in the keys yields a '|' without adding a field.
 */
#include "tests/support/cases.h"

#include <cstdlib>
#include <sstream>

#include "tests/support/files.h"

namespace test_support {

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The bound leaves room for two characters after the x; a shorter tail is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep))
    parts.push_back(part);
  // getline gives no field after a last separator, so "a|" yields "a" here and the empty second
  // field is added.
  if (!s.empty() && s.back() == sep)
    parts.push_back("");
  return parts;
}

std::vector<std::string> LoaderCase::args() const {
  std::vector<std::string> out;
  for (const std::string& a : split(arguments, ' ')) {
    if (!a.empty())
      out.push_back(a);
  }
  return out;
}

std::vector<LoaderCase> load_cases(const std::string& path) {
  std::vector<LoaderCase> cases;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> f = split(line, '|');
    // A line with empty arguments still needs its fifth '|' to count six fields.
    if (f.size() != 6)
      continue;
    LoaderCase c;
    c.name = f[0];
    c.variant = std::atoi(f[1].c_str());
    c.scenario = f[2];
    c.keys = unescape(f[3]);
    c.exit_code = std::atoi(f[4].c_str());
    c.arguments = f[5];
    cases.push_back(c);
  }
  return cases;
}

void PrintTo(const LoaderCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace test_support
