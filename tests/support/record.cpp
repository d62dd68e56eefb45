/*
 * Turns the record's text into events and reduces them to what the tests compare. parse_record()
 * does the reading; wire_summary() works on its result through events_of(), while
 * break_phases_ms() takes the text and parses it itself. Nothing is shared between calls.
 */
#include "tests/support/record.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace test_support {

std::int64_t RecordEvent::number(const std::string& key) const {
  auto it = field.find(key);
  if (it == field.end())
    return -1;
  // Base 0 goes by the prefix: 0x1F gives 31. A field that is there without a value gives 0, not
  // -1.
  return std::strtoll(it->second.c_str(), nullptr, 0);
}

std::vector<RecordEvent> parse_record(const std::string& text, const std::string& kind) {
  std::vector<RecordEvent> record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    RecordEvent e;
    // A blank line, or one that does not begin with a number and a word, is passed over without an
    // error.
    if (!(words >> e.t >> e.kind))
      continue;
    std::string word;
    while (words >> word) {
      auto eq = word.find('=');
      // Splits at the first '=' only, so a=b=c is field a with value b=c. A key repeated on the
      // line keeps its last value.
      e.field[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
    }
    if (kind.empty() || e.kind == kind)
      record.push_back(e);
  }
  return record;
}

std::vector<RecordEvent> events_of(const std::vector<RecordEvent>& record,
                                   const std::string& kind) {
  std::vector<RecordEvent> found;
  for (const RecordEvent& e : record) {
    if (e.kind == kind)
      found.push_back(e);
  }
  return found;
}

std::string wire_summary(const std::vector<RecordEvent>& record) {
  std::string s = "frames";
  for (const RecordEvent& e : events_of(record, "frame")) {
    // An event with id=0x1e and wire=7 becomes " 1e:7".
    char item[32];
    std::snprintf(item, sizeof item, " %02llx:%lld", (long long)e.number("id"),
                  (long long)e.number("wire"));
    s += item;
  }
  s += "\nbreaks " + std::to_string(events_of(record, "break").size()) + "\nstored";
  for (const RecordEvent& e : events_of(record, "image")) {
    auto erased = e.field.find("erased");
    auto checksum = e.field.find("checksum");
    // An erased image is written as such even if it has a checksum; one with neither field adds
    // nothing.
    if (erased != e.field.end() && erased->second == "1")
      s += " erased";
    else if (checksum != e.field.end())
      s += " " + checksum->second;
  }
  s += "\n";
  bool set_up = false;
  for (const RecordEvent& e : events_of(record, "format")) {
    // All four values must stand in the same event, but one such event is enough, whatever formats
    // came before or after.
    auto is = [&](const char* key, const char* value) {
      auto it = e.field.find(key);
      return it != e.field.end() && it->second == value;
    };
    if (is("baud", "9600") && is("bits", "8") && is("parity", "O") && is("stop", "1"))
      set_up = true;
  }
  return s + (set_up ? "port 9600 8O1\n" : "port untouched\n");
}

std::vector<double> break_phases_ms(const std::string& record) {
  constexpr std::int64_t kBurstGapNs = 500000000;
  std::vector<double> out;
  // Negative until a pulse has been taken, so the first pulse has no gap before it.
  std::int64_t last_end = -1;
  for (const RecordEvent& e : parse_record(record, "break")) {
    std::int64_t start = e.number("start"), width = e.number("width");
    if (start < 0)
      continue;
    out.push_back(static_cast<double>(width) / 1e6);
    // A gap of 300 ms is reported; one of 500 ms or more lies between bursts and is left out.
    if (last_end >= 0 && start - last_end < kBurstGapNs)
      out.push_back(static_cast<double>(start - last_end) / 1e6);
    last_end = start + width;
  }
  return out;
}

}  // namespace test_support
