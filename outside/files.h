// Files that the program writes at a path named outside it (QUARN_LOG, QUARN_COMn_TRACE,
// QUARN_COMn_RECORD, QUARN_COMn_EEPROM, quarn-sensor's --record and --eeprom): checked
// before the program does anything else, and never written through a symbolic link, so that
// a link put at the path cannot turn the write onto another file.
#ifndef OUTSIDE_FILES_H
#define OUTSIDE_FILES_H

#include <cstddef>
#include <string>

namespace outside {

enum class OutputMode {
  kCreate,  // created, or emptied when it is there
  kAppend,  // created when missing, written at its end
};

// Opens `path` for writing (close-on-exec), without waiting: a FIFO that no program reads is
// refused at once, one with a reader is written as a file is. A symbolic link at the path is
// refused, not followed. -1 with one line in *error ("WHO: cannot create 'PATH': CAUSE
// (REMEDY)") when it cannot be opened.
int open_output(const std::string& who, const std::string& path, OutputMode mode,
                std::string* error);

// Writes all of `bytes` to `fd`; false with errno set when a write fails.
bool write_all(int fd, const void* bytes, std::size_t n);

// One write of `bytes` to `fd` that a reader gone away (a pipe) answers with EPIPE, never
// with the end of the program; as write(2) otherwise.
std::ptrdiff_t write_unsignalled(int fd, const void* bytes, std::size_t n);

// One write of `bytes` to `fd` (tried again when a signal interrupts it): what it wrote, or -1
// with errno set. With kAppend the whole of it lands at the end, whoever else appends.
std::ptrdiff_t write_once(int fd, const void* bytes, std::size_t n);

// Closes what open_output opened; false with errno set when what was written is lost.
bool close_output(int fd);

// Makes what was written to `fd` durable. True also where there is nothing to sync (a pipe, a
// terminal); false with errno set when the sync fails.
bool sync_output(int fd);

// Whether the paths `a` and `b` name one regular file (a device or a pipe is never the same
// file: there are no offsets to write over).
bool same_file(const char* a, const char* b);

// What reading a file named outside found.
enum class InputState {
  kRead,        // the file's bytes are in *bytes
  kMissing,     // there is no file at the path
  kLink,        // a symbolic link, not followed
  kNotRegular,  // a directory, a device, a FIFO: not waited for
  kTooLong,     // more than `most` bytes (how many in *size)
  kFailed,      // it cannot be opened or read (errno in *error_number)
};

// Reads the whole of `path`, a regular file of at most `most` bytes, never through a symbolic
// link and without waiting. *size is the file's size once it is known.
InputState read_input(const std::string& path, std::size_t most, std::string* bytes,
                      long long* size, int* error_number);

// Checks now that replace_file can write `path` at the end: it is missing or a regular file
// (not a symbolic link), in a folder this user can write. False with one line in *error.
bool check_replaceable(const std::string& who, const std::string& path, std::string* error);

// Writes `bytes` to `path` safely: into a new file beside it, synced, then renamed over it,
// so that a crash leaves the old contents or the new, never a part, and a symbolic link put
// there meanwhile is replaced, never followed. The old file's permissions carry over. False
// with one line in *error ("WHO: cannot write 'PATH': CAUSE").
bool replace_file(const std::string& who, const std::string& path, const void* bytes, std::size_t n,
                  std::string* error);

}  // namespace outside

#endif
