// The uucp lock file of a serial device, as ser2net, minicom and cu keep it: /run/lock/LCK..NAME,
// where NAME is the device's path below /dev with '/' as '_' (LCK..ttyUSB0), holding the
// holder's process id as ten ASCII characters and a newline. A lock whose process is gone is
// stale and removed. It lives beside flock, which not every program honours, as the lock
// files are what these programs look at.
#ifndef PC_HOST_LINES_LINUX_UUCP_LOCK_H
#define PC_HOST_LINES_LINUX_UUCP_LOCK_H

#include <sys/types.h>

#include <string>

namespace pc::host {

class UucpLock {
 public:
  // `directory` is where the lock files are (/run/lock).
  explicit UucpLock(std::string directory = "/run/lock");
  ~UucpLock() { release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  // Takes the lock of the device at `path`. False when a live process holds it: its process
  // id in *holder and its command name in *command (empty when it cannot be read). A lock
  // directory that cannot be written takes no lock and is no refusal: flock still guards.
  bool take(const std::string& path, pid_t* holder, std::string* command);
  // Removes the lock file taken, if any.
  void release();

  // The lock file's name for the device at `path` (LCK..ttyUSB0).
  static std::string name_for(const std::string& path);

 private:
  // The live process that holds lock file `file`, or 0 (none, or stale and now removed).
  pid_t holder_of(const std::string& file) const;

  std::string directory_;
  std::string taken_;
};

}  // namespace pc::host

#endif
