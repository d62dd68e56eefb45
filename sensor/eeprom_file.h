// A sensor's EEPROM kept in a file between runs, so that a load and a later read see the
// same sensor: the file holds exactly the EEPROM's 128 bytes (the image, then its two
// checksum bytes), as the sensor stored them. QUARN_COMn_EEPROM names it for the built-in
// model, --eeprom for quarn-sensor.
#ifndef SENSOR_EEPROM_FILE_H
#define SENSOR_EEPROM_FILE_H

#include <string>

#include "sensor/sensor.h"

namespace sensor {

// Gives `model` the EEPROM kept in `path`. A missing file is a sensor never loaded: the
// model keeps its factory image, and the file is made at the end. False, with one line in
// *error that begins with `who` (the variable or option that named the file), when the
// file is not a regular file of 128 bytes or cannot be read, or could not be written back
// at the end (its folder is not writable). A symbolic link is refused: the
// file is replaced at the end, and a link would be replaced, not the file it points to.
bool load_eeprom_file(const std::string& who, const std::string& path, SensorModel* model,
                      std::string* error);

// Writes the EEPROM to `path` safely: into a new file beside it, synced, then renamed over
// it, so that a crash leaves the old contents or the new, never a part, and a symbolic link
// put there meanwhile is replaced, never followed. False with one line in *error.
bool save_eeprom_file(const std::string& who, const std::string& path, const Eeprom& eeprom,
                      std::string* error);

}  // namespace sensor

#endif
