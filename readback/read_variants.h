/* The six configuration variants' tables, the very tables the loaders are built from:
 * quarn/config_variantN.cpp compiled once more with ConfigToLoad named ConfigVariantN (see
 * readback/CMakeLists.txt), so that one program holds all six. */
#ifndef READBACK_READ_VARIANTS_H
#define READBACK_READ_VARIANTS_H

#include "quarn/parser.h"

extern const ConfigData ConfigVariant1[SEEPROM_IMAGE_SIZE];
extern const ConfigData ConfigVariant2[SEEPROM_IMAGE_SIZE];
extern const ConfigData ConfigVariant3[SEEPROM_IMAGE_SIZE];
extern const ConfigData ConfigVariant4[SEEPROM_IMAGE_SIZE];
extern const ConfigData ConfigVariant5[SEEPROM_IMAGE_SIZE];
extern const ConfigData ConfigVariant6[SEEPROM_IMAGE_SIZE];

#endif
