#include "sensor/eeprom_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sensor {

namespace {

constexpr mode_t kNewFileMode = 0644;

std::string quoted(const std::string& path) {
  return "'" + path + "'";
}

bool fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

}  // namespace

bool load_eeprom_file(const std::string& who, const std::string& path, SensorModel* model,
                      std::string* error) {
  const std::string head = who + ": " + quoted(path);
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT)
      return true;
    if (err == ELOOP)
      return fail(error, head + " is a symbolic link: name the file itself");
    return fail(error, head + " cannot be read: " + strerror(err));
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(error, head + " is not a regular file: name a file that holds the EEPROM");
  }
  if (st.st_size != static_cast<off_t>(kEepromBytes)) {
    close(fd);
    return fail(error, head + " holds " + std::to_string(st.st_size) + " bytes, not the " +
                           std::to_string(kEepromBytes) +
                           " of a sensor's EEPROM: remove it to start with a fresh sensor");
  }
  Eeprom contents;
  std::size_t got = 0;
  while (got < contents.size()) {
    ssize_t n = read(fd, contents.data() + got, contents.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      close(fd);
      return fail(error, head + " cannot be read: " + strerror(err));
    }
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  model->set_eeprom(contents);
  return true;
}

bool save_eeprom_file(const std::string& who, const std::string& path, const Eeprom& eeprom,
                      std::string* error) {
  const std::string head = who + ": cannot write " + quoted(path) + ": ";
  // The old file's permissions carry over to the new one.
  mode_t mode = kNewFileMode;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode))
      return fail(error, head + "it is a symbolic link; name the file itself");
    if (!S_ISREG(st.st_mode))
      return fail(error, head + "it is not a regular file");
    mode = st.st_mode & 07777;
  }
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0)
    return fail(error, head + strerror(errno));
  int err = 0;
  if (fchmod(fd, mode) != 0)
    err = errno;
  std::size_t put = 0;
  while (err == 0 && put < eeprom.size()) {
    ssize_t n = write(fd, eeprom.data() + put, eeprom.size() - put);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      put += static_cast<std::size_t>(n);
  }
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

}  // namespace sensor
