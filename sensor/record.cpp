#include "sensor/record.h"

#include <cerrno>
#include <cstdio>

namespace sensor {

Record::Event::Event(Record& record, pc::machine::Nanos t, const char* kind)
    : record_(record), line_(std::to_string(t)) {
  line_ += ' ';
  line_ += kind;
}

Record::Event::~Event() {
  record_.add(line_);
}

void Record::Event::key(const char* key) {
  line_ += ' ';
  line_ += key;
  line_ += '=';
}

Record::Event& Record::Event::num(const char* k, long long value) {
  key(k);
  line_ += std::to_string(value);
  return *this;
}

Record::Event& Record::Event::hex(const char* k, std::uint8_t value) {
  char h[5];
  std::snprintf(h, sizeof h, "0x%02x", value);
  key(k);
  line_ += h;
  return *this;
}

Record::Event& Record::Event::hex16(const char* k, std::uint16_t value) {
  char h[7];
  std::snprintf(h, sizeof h, "0x%04x", value);
  key(k);
  line_ += h;
  return *this;
}

Record::Event& Record::Event::flag(const char* k, bool value) {
  key(k);
  line_ += value ? '1' : '0';
  return *this;
}

Record::Event& Record::Event::name(const char* k, const std::string& value) {
  key(k);
  line_ += value;
  return *this;
}

Record::Event& Record::Event::digits(const char* k, const std::uint8_t* bytes, std::size_t n) {
  key(k);
  for (std::size_t i = 0; i < n; ++i) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", bytes[i]);
    line_ += h;
  }
  return *this;
}

void Record::add(const std::string& line) {
  text_ += line;
  text_ += '\n';
  if (listener_)
    listener_(line);
}

bool Record::write(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f)
    return false;
  bool ok = std::fwrite(text_.data(), 1, text_.size(), f) == text_.size();
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  errno = err;
  return ok;
}

}  // namespace sensor
