// The EEPROM file a sensor is kept in between runs (QUARN_COMn_EEPROM, quarn-sensor
// --eeprom), read by the sensor model: any bytes at all in it. Promises: a file of exactly
// 128 bytes is taken, and the sensor then holds those bytes; every other file is refused
// with one line that begins with the name of the option, and the sensor keeps its own.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "sensor/eeprom_file.h"
#include "sensor/sensor.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& error) {
  fprintf(stderr, "%s: '%s'\n", what, error.c_str());
  abort();
}

// One file for every input, in a folder of this process's own: in memory where the system
// has it (/dev/shm), since a disk's file system writes out a file emptied and closed.
const std::string& file_path() {
  static const std::string path = [] {
    char shm[] = "/dev/shm/fuzz_eeprom_file.XXXXXX";
    char tmp[] = "/tmp/fuzz_eeprom_file.XXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir)
      dir = mkdtemp(tmp);
    if (!dir)
      abort();
    static std::string folder = dir;
    atexit([] {
      unlink((folder + "/sensor.eeprom").c_str());
      rmdir(folder.c_str());
    });
    return folder + "/sensor.eeprom";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = file_path();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0)
    abort();
  std::string error;
  std::unique_ptr<sensor::SensorModel> model = sensor::make_sensor("", &error);
  sensor::Eeprom factory = model->eeprom();
  bool taken = sensor::load_eeprom_file("--eeprom", path, model.get(), &error);
  if (taken != (size == sensor::kEepromBytes))
    fail(taken ? "a file of another size taken" : "a file of 128 bytes refused", error);
  if (taken && memcmp(model->eeprom().data(), data, size) != 0)
    fail("the sensor holds other bytes than the file", error);
  if (!taken) {
    if (error.rfind("--eeprom: ", 0) != 0 || error.find('\n') != std::string::npos)
      fail("not one line that names the option", error);
    if (model->eeprom() != factory)
      fail("a refused file changed the sensor", error);
  }
  return 0;
}
