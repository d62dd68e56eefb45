// The files named outside the program, on Windows: C run-time descriptors in binary mode,
// never inherited by a child; a symbolic link or another reparse point at the path is refused,
// not followed.
#include "outside/files.h"

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "outside/windows/error_text.h"

namespace outside {

namespace {

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Windows takes both separators, so the last of either kind ends the folder: "a\b/c" gives "a\b".
std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool is_link(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // for a link.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The volume and file index of `path`, which name a file whatever the path it is reached by.
bool identity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 asks for the file's information only, and full sharing lets this succeed while others
  // have the file open. Links are followed, so two paths to one file give the same identity. The
  // backup flag is what lets a directory open at all; it is turned down below.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, info) &&
            !(info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  return ok;
}

}  // namespace

int open_output(const std::string& who, const std::string& path, OutputMode mode,
                std::string* error) {
  const char* verb = mode == OutputMode::kAppend ? "open" : "create";
  // Checked before the open because _open follows a link, and with _O_TRUNC would empty the file
  // behind it.
  if (is_link(path)) {
    *error =
        who + ": cannot " + verb + " '" + path + "': it is a symbolic link (name the file itself)";
    return -1;
  }
  // Without _O_BINARY the run-time would write each "\n" as "\r\n", and the file would not hold
  // the bytes given.
  int flags = _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT;
  flags |= mode == OutputMode::kAppend ? _O_APPEND : _O_TRUNC;
  int fd = _open(path.c_str(), flags, _S_IREAD | _S_IWRITE);
  if (fd >= 0)
    return fd;
  *error = who + ": cannot " + verb + " '" + path + "': " + strerror(errno) +
           " (name a file in a folder you can write)";
  return -1;
}

std::ptrdiff_t write_once(int fd, const void* bytes, std::size_t n) {
  // _write returns an int, so one call is capped at a count that stays positive in it. write_all
  // makes the rest of the calls: 0x50000000 bytes go out as 0x40000000 and then 0x10000000 when
  // neither write falls short.
  return _write(fd, bytes, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
}

bool close_output(int fd) {
  return _close(fd) == 0;
}

std::ptrdiff_t write_unsignalled(int fd, const void* bytes, std::size_t n) {
  // No signal on Windows: a pipe without a reader fails the write, with EPIPE or EINVAL.
  int w = _write(fd, bytes, static_cast<unsigned>(n > 0x40000000 ? 0x40000000 : n));
  // Callers can test for EPIPE alone, as on Linux.
  if (w < 0 && errno == EINVAL)
    errno = EPIPE;
  return w;
}

bool sync_output(int fd) {
  // The handle still belongs to `fd`, so it is not closed here. Where there is no disk file behind
  // it, there is nothing to flush.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK)
    return true;
  if (FlushFileBuffers(h))
    return true;
  // FlushFileBuffers reports through GetLastError and leaves errno alone, while callers of
  // sync_output read errno.
  errno = EIO;
  return false;
}

bool same_file(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  bool exists = GetFileAttributesA(a) != INVALID_FILE_ATTRIBUTES;
  if (exists && !identity(a, &ia))
    return false;  // a device or a pipe: no offsets to write over
  // Reached with `a` either a disk file or missing. Equal names are one file even when missing,
  // since the first open would create it for both.
  if (strcmp(a, b) == 0)
    return true;
  return exists && identity(b, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

InputState read_input(const std::string& path, std::size_t most, std::string* bytes,
                      long long* size, int* error_number) {
  bytes->clear();
  *size = 0;
  if (is_link(path))
    return InputState::kLink;
  // Opened without waiting: a named pipe or a device is not read.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A missing folder counts as a missing file. Other causes are reduced to two errno values,
    // EACCES and EIO, since the caller expects errno numbers and not Windows codes.
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
      return InputState::kMissing;
    *error_number = e == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return InputState::kFailed;
  }
  InputState state = InputState::kRead;
  BY_HANDLE_FILE_INFORMATION info;
  // These checks are made on the open handle, so they describe the file that will be read. The
  // size comes in two halves: high 1 and low 5 make 4294967301.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    state = InputState::kNotRegular;
  } else if ((*size = static_cast<long long>(info.nFileSizeHigh) << 32 | info.nFileSizeLow) >
             static_cast<long long>(most)) {
    state = InputState::kTooLong;
  }
  char buf[4096];
  // A successful read of 0 bytes is the end of the file. The limit is tested before a block is
  // appended, so *bytes never grows beyond `most`; after kTooLong or kFailed it may hold a part of
  // the file.
  while (state == InputState::kRead) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      *error_number = EIO;
      state = InputState::kFailed;
    } else if (n == 0) {
      break;
    } else if (bytes->size() + n > most) {
      *size = static_cast<long long>(bytes->size()) + n;  // grew while read
      state = InputState::kTooLong;
    } else {
      bytes->append(buf, n);
    }
  }
  CloseHandle(h);
  return state;
}

bool check_replaceable(const std::string& who, const std::string& path, std::string* error) {
  const std::string head = who + ": cannot write '" + path + "': ";
  DWORD a = GetFileAttributesA(path.c_str());
  // A path with no attributes is taken as missing and goes on to the folder test.
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_REPARSE_POINT)
      return fail(error, head + "it is a symbolic link (name the file itself)");
    if (a & FILE_ATTRIBUTE_DIRECTORY)
      return fail(error, head + "it is not a regular file");
  }
  // Whether this user may make a file in the folder: by making one, which goes at its close.
  std::string probe = folder_of(path) + "\\.quarn-probe-" + std::to_string(GetCurrentProcessId());
  // CREATE_NEW fails rather than open a file already there, so the delete at close can only remove
  // the probe made here. The process id in the name keeps two running programs apart.
  HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(error,
                head + error_text(GetLastError()) + " (name a file in a folder you can write)");
  CloseHandle(h);
  return true;
}

bool replace_file(const std::string& who, const std::string& path, const void* bytes, std::size_t n,
                  std::string* error) {
  if (!check_replaceable(who, path, error))
    return false;
  const std::string head = who + ": cannot write '" + path + "': ";
  // Beside the target, and so on the same volume, where it can take the target's place without a
  // copy. Process 1234 writes "a.bin" through "a.bin.1234.new".
  std::string temp = path + "." + std::to_string(GetCurrentProcessId()) + ".new";
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail(error, head + error_text(GetLastError()));
  DWORD err = 0, written = 0;
  // `written` is compared with the full `n`, so a size that the DWORD cast cuts is refused as a
  // short write. A short write may leave no error code, and ERROR_DISK_FULL then keeps `err` from
  // staying 0.
  if (!WriteFile(h, bytes, static_cast<DWORD>(n), &written, nullptr) || written != n)
    err = GetLastError() ? GetLastError() : ERROR_DISK_FULL;
  // Flushed before the swap, so that the name does not pass to contents still waiting in the
  // cache.
  if (err == 0 && !FlushFileBuffers(h))
    err = GetLastError();
  // Closed before the swap and also after a failure: the handle shares nothing, so while it is
  // open the file could be neither renamed nor deleted.
  CloseHandle(h);
  // ReplaceFile keeps the old file's attributes and permissions; a new one is moved in place.
  if (err == 0 && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // ReplaceFileA needs an existing target, which is why a first write takes the other branch.
    if (!ReplaceFileA(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                      nullptr))
      err = GetLastError();
  } else if (err == 0 && !MoveFileExA(temp.c_str(), path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = GetLastError();
  }
  if (err != 0) {
    // Whichever step failed, the temporary file is removed; `err` already holds the cause, so this
    // call cannot change the message.
    DeleteFileA(temp.c_str());
    return fail(error, head + error_text(err));
  }
  return true;
}

}  // namespace outside
