/*
 * Moves a sensor's EEPROM between a file and the model. Loading checks the kind of file, its size
 * and whether it can be replaced, and changes the model only after all of these pass. Saving hands
 * the bytes to the file replacement routine, whose precondition loading has already tested.
 */
#include "sensor/eeprom_file.h"

#include <cstring>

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
  std::string bytes;
  long long size = 0;
  int err = 0;
  switch (outside::read_input(path, kEepromBytes, &bytes, &size, &err)) {
    case outside::InputState::kMissing:
      // The model is left untouched here; success depends only on whether the file could be
      // created later.
      return outside::check_replaceable(who, path, error);
    case outside::InputState::kLink:
      return fail(error, head + " is a symbolic link: name the file itself");
    case outside::InputState::kNotRegular:
      return fail(error, head + " is not a regular file: name a file that holds the EEPROM");
    case outside::InputState::kFailed:
      return fail(error, head + " cannot be read: " + std::strerror(err));
    // A file that is too long goes on to the size check below, so that its error can state the
    // size.
    case outside::InputState::kTooLong:
    case outside::InputState::kRead:
      break;
  }
  if (size != static_cast<long long>(kEepromBytes) || bytes.size() != kEepromBytes) {
    return fail(error, head + " holds " + std::to_string(size) + " bytes, not the " +
                           std::to_string(kEepromBytes) +
                           " of a sensor's EEPROM: remove it to start with a fresh sensor");
  }
  // It is written back at the end: one that could not be is refused now, before any pass.
  if (!outside::check_replaceable(who, path, error))
    return false;
  // The size check above guarantees that the copy has enough bytes to fill the array.
  Eeprom contents;
  std::memcpy(contents.data(), bytes.data(), contents.size());
  model->set_eeprom(contents);
  return true;
}

bool save_eeprom_file(const std::string& who, const std::string& path, const Eeprom& eeprom,
                      std::string* error) {
  return outside::replace_file(who, path, eeprom.data(), eeprom.size(), error);
}

}  // namespace sensor
