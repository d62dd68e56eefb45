#include "station/serial_names.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>

#include "pc/host/lines/linux/serial_ports.h"

namespace station {

namespace {

const char kById[] = "/dev/serial/by-id/";

std::string real_path(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string last_part(const std::string& path) {
  return path.empty() ? path : path.substr(path.rfind('/') + 1);
}

// The driver of the device behind a tty. The kernel's serial core puts its own "port" and
// "ctrl" devices (bus serial-base) between a UART's tty and the device it belongs to; the
// driver that names the hardware is above them.
std::string driver_of(const std::string& device) {
  std::string at = real_path("/sys/class/tty/" + last_part(device) + "/device");
  for (int up = 0; up < 4 && !at.empty(); ++up) {
    if (last_part(real_path(at + "/subsystem")) != "serial-base")
      return last_part(real_path(at + "/driver"));
    at = real_path(at + "/..");
  }
  return "";
}

}  // namespace

std::vector<SerialPort> serial_ports() {
  std::vector<SerialPort> ports;
  std::set<std::string> named;
  for (const std::string& name : pc::host::serial_ports()) {
    bool by_id = name.rfind(kById, 0) == 0;
    std::string device = by_id ? real_path(name) : name;
    if (device.empty() || (!by_id && named.count(device)))
      continue;
    named.insert(device);
    ports.push_back({by_id ? name : std::string(), device, driver_of(device)});
  }
  return ports;
}

std::string by_id_name(const std::string& line) {
  if (line.empty() || line[0] != '/')
    return "";
  if (line.rfind(kById, 0) == 0)
    return line;
  std::string device = real_path(line);
  if (device.empty())
    return "";
  for (const std::string& name : pc::host::serial_ports()) {
    if (name.rfind(kById, 0) == 0 && real_path(name) == device)
      return name;
  }
  return "";
}

}  // namespace station
