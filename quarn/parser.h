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
/* Set by '~v': read the image back before the reset and compare it with what was sent. */
extern UBYTE VerifySEEPROMConfig;

/* ParseCmdLine's results: the run goes on; the help text was shown and the run is refused;
 * or, for the whole arguments "--help" and "--version", the user asked only for the help text
 * (shown) or for the version (for the caller to show), and the run ends well. */
#define CMDLINE_RUN 0
#define CMDLINE_REFUSED 1
#define CMDLINE_HELP 2
#define CMDLINE_VERSION 3

/* The payload of the latest version report, kept for the record of passes; the flag is
 * set with it and cleared only by whoever reads it. */
#define VERSION_REPORT_LEN 10
extern UBYTE VersionReport[VERSION_REPORT_LEN];
extern UBYTE VersionReportAvail;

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
/* Compares the read-back in RcvMsg, its 126 image bytes and the checksum stored with them,
 * with the set packet SetGPSConfig built last: the number of the 128 bytes that differ. In
 * debug mode it writes a line for each. */
INT16 CompareReadBack(void);

#endif
