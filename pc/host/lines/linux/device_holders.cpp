/*
 * Walks /proc to find which other processes have a character device open, and words the result for
 * a message. device_holders() checks the descriptors of each process and asks command_of() for the
 * holder's name; holder_names() joins them. Processes may exit during the walk, so one that cannot
 * be read is skipped or left nameless.
 */
#include "pc/host/lines/linux/device_holders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc::host {

std::vector<DeviceHolder> device_holders(dev_t rdev) {
  std::vector<DeviceHolder> found;
  DIR* proc = opendir("/proc");
  if (!proc)
    return found;
  const pid_t self = getpid();
  while (struct dirent* p = readdir(proc)) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9')
      continue;
    pid_t pid = static_cast<pid_t>(std::atoi(p->d_name));
    if (pid == self)
      continue;
    std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds)
      continue;  // gone, or another user's
    bool holds = false;
    while (struct dirent* f = readdir(fds)) {
      struct stat st;
      // stat() follows the descriptor's link to what is open, and st_rdev matches the device
      // whatever path it was opened by.
      if (f->d_name[0] != '.' && stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 &&
          S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
        holds = true;
        // One match is enough: a process with several descriptors on the device is listed once.
        break;
      }
    }
    closedir(fds);
    if (holds)
      found.push_back({pid, command_of(pid)});
  }
  closedir(proc);
  return found;
}

std::string command_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
  char comm[64] = "";
  if (FILE* f = std::fopen(path, "r")) {
    if (std::fgets(comm, sizeof comm, f))
      comm[std::strcspn(comm, "\n")] = '\0';
    std::fclose(f);
  }
  return comm;
}

std::string holder_names(const std::vector<DeviceHolder>& holders) {
  std::string names;
  for (const DeviceHolder& h : holders) {
    std::string pid = std::to_string(h.pid);
    names += (names.empty() ? "" : ", ") +
             (h.command.empty() ? "process " + pid : h.command + " (" + pid + ")");
  }
  return names;
}

}  // namespace pc::host
