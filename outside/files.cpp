// What every system's files share: a whole write made of single ones.
#include "outside/files.h"

#include <cerrno>

namespace outside {

bool write_all(int fd, const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    std::ptrdiff_t w = write_once(fd, p, n);
    if (w <= 0) {
      if (w == 0)
        errno = ENOSPC;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace outside
