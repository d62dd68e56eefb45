// The uucp lock file of a serial device, as ser2net, minicom and cu keep it: /run/lock/LCK..NAME,
// where NAME is the last part of the device's name (LCK..ttyUSB0; LCK..3 for /dev/pts/3),
// holding the holder's process id as ten ASCII characters and a newline (older programs
// write it unpadded, or as a binary int of 4 bytes). It lives beside flock, which not every
// program honours, as the lock files are what these programs look at.
//
// Taken as careful programs take it: the process id is written into a file of this
// program's own in the lock directory, which is then linked to the lock's name, so that
// nobody ever reads a lock before its id is in it. A lock whose process is gone is stale:
// it is claimed by renaming it away and removed only when what was renamed is the very file
// judged stale, so that of two programs that judged it at once neither removes the lock the
// other has just made. Only a lock this program made is removed at the end.
#ifndef PC_HOST_LINES_LINUX_UUCP_LOCK_H
#define PC_HOST_LINES_LINUX_UUCP_LOCK_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

namespace pc::host {

class UucpLock {
 public:
  // `directory` is where the lock files are (/run/lock).
  explicit UucpLock(std::string directory = "/run/lock");
  ~UucpLock();
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of the device at `path`. The lock files under the device's name and under
  // the name of the link `path` may be (/dev/serial/by-id/...) are both honoured; the lock is
  // made under the device's. False when a live process holds one: its process id in *holder
  // and its command name in *command (empty when it cannot be read). A lock directory that
  // cannot be written takes no lock file and is no refusal (flock still guards): see
  // missing_file().
  bool take(const std::string& path, pid_t* holder, std::string* command);
  // Removes the lock file taken, if it is still the one this program made.
  void release();
  // After a take() that made no lock file, why ("cannot write /run/lock: Permission
  // denied"); empty when the lock file is held.
  const std::string& missing_file() const { return missing_; }

  // The lock file's name for the device at `path` (LCK..ttyUSB0).
  static std::string name_for(const std::string& path);
  // The process id the `n` bytes of a lock file hold (a NUL follows them): ASCII digits,
  // padded or not, with its newline; else the old binary form, a native int of 4 bytes. 0
  // when the text names none; -1 when it is still empty (blank).
  static long holder_in(const char* text, std::size_t n);

  // For tests: called when a lock file has been judged stale, before it is claimed, so that
  // a test can be the other program at that instant.
  void set_before_claim(std::function<void()> hook) { before_claim_ = std::move(hook); }

 private:
  struct Judged;
  Judged judge(const std::string& file) const;
  // Removes stale lock `file` if it is still the file `judged` read.
  void claim(const std::string& file, const Judged& judged);
  // Made by another UucpLock of this process.
  bool held_here(const std::string& file) const;

  std::string directory_;
  std::string taken_;
  ino_t taken_inode_ = 0;
  std::string missing_;
  std::function<void()> before_claim_;
};

}  // namespace pc::host

#endif
