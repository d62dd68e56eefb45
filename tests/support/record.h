// The sensor model's record (sensor/record.h): one event a line, "<t> <kind> key=value...".
#ifndef TESTS_SUPPORT_RECORD_H
#define TESTS_SUPPORT_RECORD_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace test_support {

struct RecordEvent {
  std::int64_t t = 0;  // nanoseconds since the machine started
  std::string kind;
  std::map<std::string, std::string> field;  // a word without '=' is a field with no value

  // The field as a number, decimal or 0x-hexadecimal; -1 when there is no such field.
  std::int64_t number(const std::string& key) const;
};

// The events of the record, in order; only those of `kind` when it is given.
std::vector<RecordEvent> parse_record(const std::string& text, const std::string& kind = "");

// The events of one kind, in order.
std::vector<RecordEvent> events_of(const std::vector<RecordEvent>& record, const std::string& kind);

// Every break phase the sensor saw, in milliseconds, in order: each pulse's width, and each
// gap between two pulses of a burst (less than half a second apart). The loader times each
// one by the BIOS tick.
std::vector<double> break_phases_ms(const std::string& record);

// What the sensor saw, in the form of the expected .wire files: the frames it received as
// "frames id:wire ..." (ids in two hex digits), the number of break pulses as "breaks N", the
// images it stored as "stored 0xCHECKSUM|erased ...", and
// "port 9600 8O1" once the UART was set to the loader's line format, else "port untouched".
// An empty record (the machine never started) saw nothing.
std::string wire_summary(const std::vector<RecordEvent>& record);

}  // namespace test_support

#endif
