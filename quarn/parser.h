/* Run settings and command line, the configuration image and its packets, and the
 * application's side of the GPS interface library (what a received report means). */
#ifndef QUARN_PARSER_H
#define QUARN_PARSER_H

#include "ilib/gpslib.h"

#define SEEPROM_IMAGE_SIZE 126

typedef struct ConfigParams {
  UBYTE SimulatedGPS;
  INT16 CommPort;
  CHAR ConfigFileName[80];
  INT16 NumBytes;
  UBYTE SEEPROMData[SEEPROM_IMAGE_SIZE];
} ConfigParams;

/* Option flags (set by the command line) and status flags (set by report handling). */
extern UBYTE SEEPROMConfigAvail;
extern UBYTE SEEPROMSetSuccess;
extern UBYTE SEEPROMSetFail;
extern UBYTE GPSHasReset;
extern UBYTE debug_mode;
extern UBYTE SEEPROMErasureOnly;
extern UBYTE DisplayCurrentSEEPROMContents;
extern UBYTE JustForceKOVAMode;
extern UBYTE JamVersionMsg;
extern UBYTE ContinuousToggle;
extern UBYTE SkipBreak;

INT16 ParseCmdLine(INT16 argc, char** argv, ConfigParams* ConfigParamsp);
void DispCmdLineHelp(void);

/* One entry of a build's image table. */
typedef struct ConfigData {
  UBYTE addr;
  UBYTE data;
} ConfigData;

/* The build's image, one table per configuration variant; each build links exactly one. */
extern const ConfigData ConfigToLoad[SEEPROM_IMAGE_SIZE];

extern SEEPROM_READ_MSG ReadMsg;
extern SEEPROM_RCV_MSG RcvMsg;

void SetSEEPROMImage(UBYTE* ptr, UBYTE value);
void CopySEEPROMImage(UBYTE* dptr, const UBYTE* sptr);
UINT16 ComputeSEEPROMChksum(const UBYTE* ptr);
INT16 SetGPSConfig(const UBYTE* datap);

#endif
