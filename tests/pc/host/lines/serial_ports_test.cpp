// The serial ports a machine has, as the message about a missing device lists them, on a
// tree of /dev and /sys of the test's own.
#include "pc/host/lines/linux/serial_ports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void make(const std::string& path, const std::string& text = "") {
  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  std::fputs(text.c_str(), f);
  std::fclose(f);
}

TEST(SerialPorts, AdaptersByIdThenDevicesAndOnlyTheTtySWithAUart) {
  char dir[] = "/tmp/quarn-ports-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string root = dir;
  for (const char* d :
       {"/dev", "/dev/serial", "/dev/serial/by-id", "/sys", "/sys/class", "/sys/class/tty",
        "/sys/class/tty/ttyS0", "/sys/class/tty/ttyS1", "/sys/class/tty/ttyS10"})
    ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
  make(root + "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
  make(root + "/dev/serial/by-id/usb-Prolific_2303-if00-port0");
  for (const char* d : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyS2",
                        "tty5", "ttyUSB", "ttyUSBx", "console"})
    make(root + "/dev/" + d);
  make(root + "/sys/class/tty/ttyS0/type", "4\n");   // a 16550A
  make(root + "/sys/class/tty/ttyS1/type", "0\n");   // no UART behind it
  make(root + "/sys/class/tty/ttyS10/type", "4\n");  // ttyS2 has no type at all

  EXPECT_EQ(
      pc::host::serial_ports(root),
      (std::vector<std::string>{"/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                                "/dev/serial/by-id/usb-Prolific_2303-if00-port0", "/dev/ttyUSB2",
                                "/dev/ttyUSB10", "/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS10"}));
  EXPECT_TRUE(pc::host::serial_ports(root + "/nothing").empty());
  std::string rm = "rm -rf " + root;
  ASSERT_EQ(std::system(rm.c_str()), 0);
}

// A udev rule is offered only for a device a driver made: sysfs links its number to a tty
// with a device behind it. A virtual console has none; a pty is not there at all.
TEST(SerialPorts, OnlyADeviceWithADriverHasAKernelNameForARule) {
  char dir[] = "/tmp/quarn-sysfs-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string root = dir;
  for (const char* d : {"/sys", "/sys/dev", "/sys/dev/char", "/sys/devices", "/sys/devices/usb",
                        "/sys/devices/usb/ttyUSB0", "/sys/devices/usb/ttyUSB0/tty",
                        "/sys/devices/usb/ttyUSB0/tty/ttyUSB0", "/sys/devices/virtual",
                        "/sys/devices/virtual/tty0"})
    ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0) << d;
  ASSERT_EQ(symlink("../../../..", (root + "/sys/devices/usb/ttyUSB0/tty/ttyUSB0/device").c_str()),
            0);
  ASSERT_EQ(
      symlink("../../devices/usb/ttyUSB0/tty/ttyUSB0", (root + "/sys/dev/char/188:0").c_str()), 0);
  ASSERT_EQ(symlink("../../devices/virtual/tty0", (root + "/sys/dev/char/4:0").c_str()), 0);
  const struct {
    unsigned major, minor;
    const char* name;
  } cases[] = {{188, 0, "ttyUSB0"}, {4, 0, ""}, {136, 3, ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(pc::host::serial_device_name(makedev(c.major, c.minor), root), c.name)
        << c.major << ":" << c.minor;
  }
  std::string rm = "rm -rf " + root;
  ASSERT_EQ(std::system(rm.c_str()), 0);
}

}  // namespace
