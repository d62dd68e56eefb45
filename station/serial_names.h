// The names of this machine's serial ports: the stable ones under /dev/serial/by-id (which
// carry a USB adapter's serial number, so that they name a slot of a rack however the
// adapters were plugged in), the devices they stand for, and the drivers behind them.
#ifndef STATION_SERIAL_NAMES_H
#define STATION_SERIAL_NAMES_H

#include <string>
#include <vector>

namespace station {

struct SerialPort {
  std::string by_id;   // empty when the device has no such name
  std::string device;  // /dev/ttyUSB0
  std::string driver;  // ftdi_sio; empty when sysfs names none
};

// Every port: those with a by-id name first, in the order of their names, then the devices
// without one.
std::vector<SerialPort> serial_ports();

// The by-id name of the device that `line` names (a device path, or a by-id name itself),
// or empty.
std::string by_id_name(const std::string& line);

}  // namespace station

#endif
