#include "sensor/eeprom_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/files.h"

namespace sensor {

namespace {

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
      return outside::check_replaceable(who, path, error);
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
  // It is written back at the end: one that could not be is refused now, before any pass.
  if (!outside::check_replaceable(who, path, error))
    return false;
  model->set_eeprom(contents);
  return true;
}

bool save_eeprom_file(const std::string& who, const std::string& path, const Eeprom& eeprom,
                      std::string* error) {
  return outside::replace_file(who, path, eeprom.data(), eeprom.size(), error);
}

}  // namespace sensor
