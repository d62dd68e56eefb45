/*
 * Opens, writes, reads and replaces files on Linux through system calls, with no state kept
 * between calls. A descriptor from open_output is written with write_once or write_unsignalled,
 * may be synced, and ends in close_output; those calls report failure through errno. read_input
 * takes a whole file into memory under a size limit. replace_file runs check_replaceable first,
 * then fills a temporary file beside the target and renames it over. A symbolic link as the last
 * part of the path is refused by these, while same_file follows links.
 */
#include "outside/files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace outside {

namespace {

constexpr mode_t kNewFileMode = 0644;

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// "a/b" gives "a", "b" gives "." and "/b" gives "/": cutting at slash 0 would leave an empty name
// instead of the root.
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int open_output(const std::string& who, const std::string& path, OutputMode mode,
                std::string* error) {
  // Without waiting: a FIFO that nobody reads would hold the open for ever, and a terminal
  // would wait for its carrier.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  flags |= mode == OutputMode::kAppend ? O_APPEND : O_TRUNC;
  int fd = open(path.c_str(), flags, kNewFileMode);
  if (fd >= 0) {
    // Written as any file is: a reader that is slow holds the writes up, as it did before.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
  }
  // Kept at once, because the stat below can change errno.
  int err = errno;
  const char* verb = mode == OutputMode::kAppend ? "open" : "create";
  struct stat st;
  std::string cause;
  // ELOOP is how open answers O_NOFOLLOW at a link. ENXIO has other causes than a FIFO without a
  // reader, so stat confirms the type before the message says so.
  if (err == ELOOP)
    cause = "it is a symbolic link (name the file itself)";
  else if (err == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
    cause = "it is a FIFO that no program reads (start its reader first, or name a file)";
  else
    cause = std::string(strerror(err)) + " (name a file in a folder you can write)";
  *error = who + ": cannot " + verb + " '" + path + "': " + cause;
  return -1;
}

// SIGPIPE is held back for the write, and the one the write raised is taken.
std::ptrdiff_t write_unsignalled(int fd, const void* bytes, std::size_t n) {
  sigset_t pipe_signal, before, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  sigpending(&pending);
  // A SIGPIPE pending before the write belongs to someone else. Standard signals do not queue, so
  // one raised here would merge with it, and taking it would lose theirs.
  bool already_pending = sigismember(&pending, SIGPIPE);
  ssize_t w = write(fd, bytes, n);
  int saved = errno;
  // The signal goes to the writing thread and is already pending when write returns, so a timeout
  // of zero is enough to take it. This must come before the old mask returns, or the signal would
  // be delivered.
  if (w < 0 && errno == EPIPE && !already_pending) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = saved;
  return w;
}

// EINTR means that nothing was written yet, so trying again cannot repeat bytes. A short count is
// returned as it is, and write_all goes on from there.
std::ptrdiff_t write_once(int fd, const void* bytes, std::size_t n) {
  ssize_t w;
  do {
    w = write(fd, bytes, n);
  } while (w < 0 && errno == EINTR);
  return w;
}

bool close_output(int fd) {
  return close(fd) == 0;
}

bool sync_output(int fd) {
  // fsync answers EINVAL for a descriptor that cannot be synced, which counts as success here.
  return fsync(fd) == 0 || errno == EINVAL;
}

bool same_file(const char* a, const char* b) {
  struct stat sa, sb;
  bool exists = stat(a, &sa) == 0;
  if (exists && !S_ISREG(sa.st_mode))
    return false;  // a device or a pipe: no offsets to write over
  // Equal names count as one file even when nothing is there yet, since opening both would create
  // a single file.
  if (strcmp(a, b) == 0)
    return true;
  // Device and inode together identify a file, so hard links and symbolic links to it match as
  // well.
  return exists && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

InputState read_input(const std::string& path, std::size_t most, std::string* bytes,
                      long long* size, int* error_number) {
  bytes->clear();
  *size = 0;
  // O_NONBLOCK lets the open of a FIFO return at once. The type is then checked on the descriptor,
  // so it is that of the file really opened, whatever happens to the path.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *error_number = errno;
    return errno == ENOENT  ? InputState::kMissing
           : errno == ELOOP ? InputState::kLink
                            : InputState::kFailed;
  }
  struct stat st;
  InputState state = InputState::kRead;
  if (fstat(fd, &st) != 0) {
    *error_number = errno;
    state = InputState::kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    state = InputState::kNotRegular;
  } else if ((*size = st.st_size) > static_cast<long long>(most)) {
    state = InputState::kTooLong;
  }
  char buf[4096];
  // The limit is checked again for each block, because the file may grow after fstat. With `most`
  // at 5000, a first block of 4096 is kept and a second of 905 or more ends in kTooLong. *bytes
  // may then hold a part, so it is the whole file only with kRead.
  while (state == InputState::kRead) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      *error_number = errno;
      state = InputState::kFailed;
    } else if (n == 0) {
      break;
    } else if (bytes->size() + static_cast<std::size_t>(n) > most) {
      *size = static_cast<long long>(bytes->size()) + n;  // grew while read
      state = InputState::kTooLong;
    } else {
      bytes->append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return state;
}

bool check_replaceable(const std::string& who, const std::string& path, std::string* error) {
  const std::string head = who + ": cannot write '" + path + "': ";
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return fail(error, head + "it is a symbolic link (name the file itself)");
    if (!S_ISREG(st.st_mode))
      return fail(error, head + "it is not a regular file");
  }
  // The folder's permissions decide, not the file's, because replace_file creates and renames
  // entries there.
  if (access(folder_of(path).c_str(), W_OK | X_OK) != 0)
    return fail(error, head + strerror(errno) + " (name a file in a folder you can write)");
  return true;
}

bool replace_file(const std::string& who, const std::string& path, const void* bytes, std::size_t n,
                  std::string* error) {
  if (!check_replaceable(who, path, error))
    return false;
  const std::string head = who + ": cannot write '" + path + "': ";
  mode_t mode = kNewFileMode;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0)
    mode = st.st_mode & 07777;
  std::string temp = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X's in `temp`, and creates a file that did not exist.
  // Its mode is private to the owner, so fchmod sets the wanted one, which the umask does not
  // trim.
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0)
    return fail(error, head + strerror(errno));
  // Holds the first failure: later steps are skipped once it is set, but the close runs in either
  // case.
  int err = 0;
  if (fchmod(fd, mode) != 0)
    err = errno;
  if (err == 0 && !write_all(fd, bytes, n))
    err = errno;
  // Synced before the rename, or a crash could leave the new name on contents that never reached
  // the disk.
  if (err == 0 && fsync(fd) != 0)
    err = errno;
  if (close(fd) != 0 && err == 0)
    err = errno;
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0)
    err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    return fail(error, head + strerror(err));
  }
  return true;
}

}  // namespace outside
