/*
 * Finds serial ports from directory listings and sysfs, without opening any device. serial_ports()
 * goes from names to ports, asking has_uart() about the ttyS ones; serial_device_name() goes from
 * a device number to the kernel's name. A directory that cannot be opened counts as empty, so a
 * missing by-id directory only shortens the list.
 */
#include "pc/host/lines/linux/serial_ports.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc::host {

namespace {

std::vector<std::string> entries(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.')
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

// ttyUSB10 after ttyUSB9.
bool by_number(const std::string& a, const std::string& b) {
  std::size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
  // Numbers decide only between names with the same text before the first digit; the rest compare
  // as text.
  if (a.substr(0, da) != b.substr(0, db) || da == std::string::npos || db == std::string::npos)
    return a < b;
  return std::atol(a.c_str() + da) < std::atol(b.c_str() + db);
}

bool has_uart(const std::string& root, const std::string& name) {
  std::FILE* f = std::fopen((root + "/sys/class/tty/" + name + "/type").c_str(), "r");
  if (!f)
    return false;
  int type = 0;
  // A type that cannot be read counts as no UART.
  bool read = std::fscanf(f, "%d", &type) == 1;
  std::fclose(f);
  return read && type != 0;
}

}  // namespace

std::vector<std::string> serial_ports(const std::string& root) {
  std::vector<std::string> ports;
  std::vector<std::string> by_id = entries(root + "/dev/serial/by-id");
  std::sort(by_id.begin(), by_id.end());
  for (const std::string& name : by_id)
    ports.push_back("/dev/serial/by-id/" + name);
  std::vector<std::string> devices = entries(root + "/dev");
  std::sort(devices.begin(), devices.end(), by_number);
  for (const char* kind : {"ttyUSB", "ttyACM", "ttyS"}) {
    std::size_t n = std::strlen(kind);
    for (const std::string& name : devices) {
      // Only digits may follow the prefix: ttyS0 passes, ttyS and ttySAC0 do not.
      if (name.compare(0, n, kind) != 0 || name.size() == n ||
          name.find_first_not_of("0123456789", n) != std::string::npos)
        continue;
      if (std::strcmp(kind, "ttyS") == 0 && !has_uart(root, name))
        continue;
      // Without `root`, since this is the name a user would type.
      ports.push_back("/dev/" + name);
    }
  }
  return ports;
}

std::string serial_device_name(dev_t rdev, const std::string& root) {
  std::string node =
      root + "/sys/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  struct stat st;
  char target[PATH_MAX];
  ssize_t n = readlink(node.c_str(), target, sizeof target - 1);
  if (n <= 0 || stat((node + "/device").c_str(), &st) != 0)
    return "";
  // readlink() writes no terminating zero, so the length comes from n.
  std::string path(target, static_cast<std::size_t>(n));
  // A target ending in /tty/ttyUSB0 gives ttyUSB0.
  return path.substr(path.rfind('/') + 1);
}

}  // namespace pc::host
