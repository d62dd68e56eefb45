/*
 * Builds each record line in a temporary Event, whose destructor passes it to Record::add; add
 * shows it to the listener, then gathers it for the file if one is open, else keeps it in memory
 * up to the limit. stream_to moves the text held so far to the head of the file's pending bytes,
 * so no line is lost in the change. The first write error is kept until finish reports it.
 */
#include "sensor/record.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "outside/files.h"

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

// Closes a file that finish was not called for; the message is dropped, as a destructor cannot
// return it.
Record::~Record() {
  std::string unsaid;
  finish(&unsaid);
}

void Record::add(const std::string& line) {
  if (listener_)
    listener_(line);
  if (fd_ >= 0) {
    pending_ += line;
    pending_ += '\n';
    if (pending_.size() >= kWriteSize)
      write_out();
    return;
  }
  if (full_)
    return;
  // The 1 is the newline: with a limit of 100 and 90 bytes held, a 9-byte line fits and a 10-byte
  // one does not.
  if (text_.size() + line.size() + 1 <= memory_limit_) {
    text_ += line;
    text_ += '\n';
    return;
  }
  // Stays set, so that a later, shorter line cannot slip in after a gap.
  full_ = true;
  if (memory_limit_ == 0)
    return;
  std::size_t sp = line.find(' ');
  text_ += line.substr(0, sp) + " full bytes=" + std::to_string(memory_limit_) + '\n';
}

void Record::write_out() {
  // After one failure nothing more is written, so the file ends at the error instead of going on
  // past a hole.
  if (write_error_ == 0 && !outside::write_all(fd_, pending_.data(), pending_.size()))
    write_error_ = errno;
  pending_.clear();
}

bool Record::stream_to(const std::string& who, const std::string& path, std::string* error) {
  int fd = outside::open_output(who, path, outside::OutputMode::kCreate, error);
  if (fd < 0)
    return false;
  fd_ = fd;
  who_ = who;
  path_ = path;
  pending_ = std::move(text_);
  text_.clear();
  return true;
}

bool Record::finish(std::string* error) {
  if (fd_ < 0)
    return true;
  write_out();
  if (!outside::close_output(fd_) && write_error_ == 0)
    write_error_ = errno;
  fd_ = -1;
  if (write_error_ == 0)
    return true;
  *error = who_ + ": cannot write '" + path_ + "': " + std::strerror(write_error_) +
           "; the record ends there";
  return false;
}

}  // namespace sensor
