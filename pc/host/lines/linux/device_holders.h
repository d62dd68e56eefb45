// The processes that hold a device, found as fuser finds them: by the descriptors each has
// open (/proc/PID/fd). A program that takes no lock at all (cat, ser2net on a pty) is found
// this way; those of another user only where this user may look into /proc.
#ifndef PC_HOST_LINES_LINUX_DEVICE_HOLDERS_H
#define PC_HOST_LINES_LINUX_DEVICE_HOLDERS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace pc::host {

struct DeviceHolder {
  pid_t pid;
  std::string command;  // empty when it cannot be read
};

// The processes but this one that have the character device `rdev` open.
std::vector<DeviceHolder> device_holders(dev_t rdev);

// The command name of process `pid` (/proc/PID/comm), or empty.
std::string command_of(pid_t pid);

// "cat (1234)", or "process 1234" without a name; several joined by ", ".
std::string holder_names(const std::vector<DeviceHolder>& holders);

}  // namespace pc::host

#endif
