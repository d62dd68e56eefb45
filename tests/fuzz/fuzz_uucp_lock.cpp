// The uucp lock file of a serial device (/run/lock/LCK..NAME), read by the loader's lock
// reader: any bytes at all, as another program may leave them. The input is also the process
// id and form of a lock to write: its first four bytes the id (1 to the kernel's largest),
// its fifth the form: ten characters padded and a newline (ser2net, minicom), the number and
// a newline (older programs), or a native int of 4 bytes (the oldest). Promises: a lock in
// any of these forms reads back as its id; a blank lock reads as one still being written.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pc/host/lines/linux/uucp_lock.h"

namespace {

// The largest process id the kernel gives (pid_max's upper bound on 64-bit systems).
constexpr uint32_t kPidMax = 4194304;

[[noreturn]] void fail(const char* what, const std::string& lock, long got) {
  fprintf(stderr, "%s: read %ld from", what, got);
  for (unsigned char c : lock)
    fprintf(stderr, " %02x", c);
  fprintf(stderr, "\n");
  abort();
}

// As the caller holds it: the bytes read, and a NUL after them.
long read_lock(const std::string& bytes) {
  std::string text = bytes;
  return pc::host::UucpLock::holder_in(text.c_str(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // What the lock reader reads of a file: at most 31 bytes.
  std::string raw(reinterpret_cast<const char*>(data), size < 31 ? size : 31);
  long got = read_lock(raw);
  if (raw.find_first_not_of(" \t\r\n") == std::string::npos && got != -1)
    fail("a blank lock not taken for one still being written", raw, got);

  if (size < 5)
    return 0;
  uint32_t n;
  memcpy(&n, data, sizeof n);
  int pid = static_cast<int>(n % kPidMax) + 1;
  std::string lock;
  char text[32];
  switch (data[4] % 3) {
    case 0:
      snprintf(text, sizeof text, "%10d\n", pid);
      lock = text;
      break;
    case 1:
      snprintf(text, sizeof text, "%d\n", pid);
      lock = text;
      break;
    default:
      lock.assign(reinterpret_cast<const char*>(&pid), sizeof pid);
      break;
  }
  got = read_lock(lock);
  if (got != pid)
    fail("a lock read as another process id", lock, got);
  return 0;
}
