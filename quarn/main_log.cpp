/* The record of passes: one JSON line per pass, for a station that must show afterwards what
 * each sensor got. The machine keeps the file (pc_log_stamp, pc_log_append); this module knows
 * the pass: how it ended, whether it was verified, the sensor's version report, the image's
 * checksum and the options of the run. Nothing of it reaches the console. */
#include <stdio.h>

#include "quarn/main.h"

static const CHAR* const OutcomeNames[] = {"accepted",  "rejected", "no-answer", "not-responding",
                                           "cancelled", "binary",   "not-sent",  "differs",
                                           "not-read",  "not-reset"};

static UBYTE PassLogging;
static UINT32 PassStartMillis;
static UINT16 PassNumber;

static void PutOption(const CHAR* name, UBYTE on, UBYTE* first) {
  if (!on) {
    return;
  }
  LogPut(*first ? "\"" : ",\"");
  LogPut(name);
  LogPut("\"");
  *first = 0;
}

/* The driver puts port 2 on COM2 and every other number on COM1. */
static UBYTE MachinePort(const ConfigParams* ConfigParamsp) {
  return (UBYTE)(ConfigParamsp->CommPort == 2 ? 1 : 0);
}

void LogPassStart(void) {
  PC_LOG_STAMP stamp;
  VersionReportAvail = 0;
  PassNumber++;
  PassLogging = (UBYTE)(pc_log_stamp(0, &stamp) != 0);
  PassStartMillis = PassLogging ? stamp.millis : 0;
}

static void WritePass(const ConfigParams* ConfigParamsp, UBYTE outcome, INT16 code) {
  PC_LOG_STAMP stamp;
  CHAR field[64];
  UBYTE first = 1;

  if (!PassLogging || pc_log_stamp(MachinePort(ConfigParamsp), &stamp) == 0) {
    return;
  }
  PassLogging = 0;
  snprintf(field, sizeof field, "quarn%03d", BuildVariant);
  LogLineBegin(&stamp, PassNumber, field);
  snprintf(field, sizeof field, ",\"variant\":%d,\"port\":%d", BuildVariant,
           ConfigParamsp->CommPort);
  LogPut(field);
  /* Simulated, the port is never used. */
  LogPutLineName(ConfigParamsp->SimulatedGPS ? 0 : stamp.line);
  LogPut(",\"result\":\"");
  LogPut(OutcomeNames[outcome]);
  /* Only a pass that read back what it sent is verified. */
  LogPut(!VerifySEEPROMConfig       ? "\",\"verified\":null"
         : outcome == PASS_ACCEPTED ? "\",\"verified\":true"
                                    : "\",\"verified\":false");
  snprintf(field, sizeof field, ",\"code\":%d,\"version\":", code);
  LogPut(field);
  if (VersionReportAvail) {
    LogPut("\"");
    for (INT16 i = 0; i < VERSION_REPORT_LEN; i++) {
      snprintf(field, sizeof field, "%02x", (unsigned)VersionReport[i]);
      LogPut(field);
    }
    LogPut("\"");
  } else {
    LogPut("null");
  }
  snprintf(field, sizeof field, ",\"checksum\":\"0x%04x\"", (unsigned)PassChecksum);
  LogPut(field);
  LogPutSeconds(stamp.millis - PassStartMillis);
  LogPut(",\"options\":[");
  PutOption("-b", SkipBreak, &first);
  PutOption("~d", debug_mode, &first);
  PutOption("~e", SEEPROMErasureOnly, &first);
  PutOption("~j", JamVersionMsg, &first);
  PutOption("~s", ConfigParamsp->SimulatedGPS, &first);
  PutOption("~t", JustForceKOVAMode, &first);
  PutOption("~v", VerifySEEPROMConfig, &first);
  LogPut("]");
  LogLineEnd();
}

void LogPassEnd(const ConfigParams* ConfigParamsp, INT16 code) {
  WritePass(ConfigParamsp, PassOutcome, code);
}

void LogPassStopped(const ConfigParams* ConfigParamsp, INT16 exit_code) {
  WritePass(ConfigParamsp, PASS_CANCELLED, exit_code);
}
