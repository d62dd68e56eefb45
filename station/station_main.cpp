// quarn-station: loads the sensors on many lines at once, each by the variant's own loader
// as a child process, with one dialogue for the batch. A Linux program above the loaders: it
// runs them, it does not run on their machine.
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "station/serial_names.h"
#include "station/station_cmdline.h"
#include "station/station_log.h"
#include "station/station_run.h"

extern char** environ;

namespace {

using station::Settings;

// The variables a line sets for its own loader; the station's own of these are not passed on.
bool set_per_line(const std::string& var) {
  return var.rfind("QUARN_COM1=", 0) == 0 || var.rfind("QUARN_COM2", 0) == 0 ||
         var.rfind("QUARN_LOG=", 0) == 0;
}

// The files named for COM1 must be one per line: more than one line needs the line's number.
bool check_per_line_files(std::size_t lines, std::string* error) {
  for (const char* name : {"QUARN_COM1_RECORD", "QUARN_COM1_TRACE", "QUARN_COM1_EEPROM"}) {
    const char* value = getenv(name);
    if (value && lines > 1 && !std::strstr(value, "%n")) {
      *error = std::string(name) + " names one file for " + std::to_string(lines) +
               " lines: put %n in it, for each line's number";
      return false;
    }
  }
  return true;
}

// The loader of `variant`: the program beside this one, as the package installs them.
std::string loader_path(int variant) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = ".";
  if (n > 0) {
    self[n] = '\0';
    dir = self;
    dir = dir.substr(0, dir.rfind('/'));
  }
  char name[16];
  std::snprintf(name, sizeof name, "/quarn%03d", variant);
  return dir + name;
}

int list_ports() {
  std::vector<station::SerialPort> ports = station::serial_ports();
  if (ports.empty()) {
    std::printf("no serial ports\n");
    return 0;
  }
  std::size_t width = 5;
  for (const station::SerialPort& p : ports)
    width = p.by_id.size() > width ? p.by_id.size() : width;
  std::printf("%-*s  %-14s  %s\n", static_cast<int>(width), "by-id", "device", "driver");
  for (const station::SerialPort& p : ports)
    std::printf("%-*s  %-14s  %s\n", static_cast<int>(width),
                p.by_id.empty() ? "-" : p.by_id.c_str(), p.device.c_str(),
                p.driver.empty() ? "-" : p.driver.c_str());
  return 0;
}

int refuse(const std::string& error) {
  std::fprintf(stderr, "quarn-station: %s\nTry 'quarn-station --help'.\n", error.c_str());
  return 1;
}

// Each line holds three pipes: a rack of lines needs more descriptors than a shell allows.
void raise_descriptor_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string error;
  switch (station::parse_cmdline(argc, argv, &settings, &error)) {
    case station::Command::kHelp:
      std::fputs(station::kStationHelp, stdout);
      return 0;
    case station::Command::kVersion:
      std::printf("quarn-station 1.04\n");
      return 0;
    case station::Command::kList:
      return list_ports();
    case station::Command::kRefused:
      return refuse(error);
    case station::Command::kLoad:
      break;
  }
  std::string loader = loader_path(settings.variant);
  if (access(loader.c_str(), X_OK) != 0)
    return refuse("no loader " + loader + " (it is installed beside quarn-station)");
  if (!check_per_line_files(settings.lines.size(), &error))
    return refuse(error);
  station::StationLog log;
  if (const char* path = getenv("QUARN_LOG")) {
    if (!log.open(path, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!set_per_line(*e))
      env.push_back(*e);
  }
  const char* tmp = getenv("TMPDIR");
  std::string work = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-station.XXXXXX";
  if (!mkdtemp(&work[0])) {
    std::fprintf(stderr, "quarn-station: cannot make a folder in %s: %s\n",
                 tmp && *tmp ? tmp : "/tmp", std::strerror(errno));
    return 1;
  }
  raise_descriptor_limit();
  station::StationRun::catch_signals();
  station::StationRun run(settings, loader, env, work, &log);

  std::printf("\nquarn-station: variant %d on %zu %s\n", settings.variant, settings.lines.size(),
              settings.lines.size() == 1 ? "line" : "lines");
  int result;
  for (;;) {
    result = run.batch();
    if (run.yes_no("\nDo you wish to Load another batch of GPS SEEPROMs?") == 0)
      break;
    if (run.prompt("\nPower off and disconnect the GPS Sensors") == 2)
      break;
    if (result == station::kBatchLeft)
      break;
  }
  run.clean_up();
  std::printf("\n");
  return result;
}
