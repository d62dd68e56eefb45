// The serial ports this machine has, as a user names them in QUARN_COM1: for the message
// about a device that does not exist.
#ifndef PC_HOST_LINES_LINUX_SERIAL_PORTS_H
#define PC_HOST_LINES_LINUX_SERIAL_PORTS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace pc::host {

// The links under /dev/serial/by-id (the names that stay when adapters are replugged), then
// the ttyUSB and ttyACM devices, then the ttyS devices that have a UART behind them (the
// kernel makes ttyS0 to ttyS31 whether or not; sysfs gives those without one type 0).
// `root` is put before /dev and /sys, for tests.
std::vector<std::string> serial_ports(const std::string& root = "");

// The kernel's name of the serial device with device number `rdev` (ttyUSB0), as a udev rule
// matches it; empty when no driver's device stands behind the number (a pty, a virtual
// console), for which no rule is made. `root` is put before /sys, for tests.
std::string serial_device_name(dev_t rdev, const std::string& root = "");

}  // namespace pc::host

#endif
