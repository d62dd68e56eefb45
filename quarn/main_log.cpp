/* The record of passes: one JSON line per pass, for a station that must show afterwards what
 * each sensor got. The machine keeps the file (pc_log_stamp, pc_log_append); this module knows
 * the pass: how it ended, the sensor's version report, the image's checksum and the options
 * of the run. Nothing of it reaches the console. */
#include <stdio.h>
#include <string.h>

#include "quarn/main.h"

/* A line: fixed fields of at most about 300 characters and the line's name, cut to fit. */
#define LOG_LINE_SIZE 1024
#define LOG_NAME_ROOM 600

static const CHAR* const OutcomeNames[] = {"accepted",  "rejected", "no-answer", "not-responding",
                                           "cancelled", "binary",   "not-sent"};

static CHAR LogLine[LOG_LINE_SIZE];
static UINT16 LogLength;
static UBYTE PassLogging;
static UINT32 PassStartMillis;

static void Put(const CHAR* text) {
  while (*text != '\0' && LogLength < LOG_LINE_SIZE - 1) {
    LogLine[LogLength++] = *text++;
  }
  LogLine[LogLength] = '\0';
}

/* A JSON string: quotes, backslashes and control characters escaped, cut with "..." where
 * it would take more than `room` characters of the line. */
static void PutString(const CHAR* text, UINT16 room) {
  CHAR piece[8];
  UINT16 limit = (UINT16)(LogLength + room);
  Put("\"");
  for (; *text != '\0'; text++) {
    UBYTE c = (UBYTE)*text;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = (CHAR)c;
      piece[2] = '\0';
    } else if (c < 0x20) {
      snprintf(piece, sizeof piece, "\\u%04x", (unsigned)c);
    } else {
      piece[0] = (CHAR)c;
      piece[1] = '\0';
    }
    if (LogLength + strlen(piece) + 3 > limit) {
      Put("...");
      break;
    }
    Put(piece);
  }
  Put("\"");
}

static void PutOption(const CHAR* name, UBYTE on, UBYTE* first) {
  if (!on) {
    return;
  }
  Put(*first ? "\"" : ",\"");
  Put(name);
  Put("\"");
  *first = 0;
}

/* The driver puts port 2 on COM2 and every other number on COM1. */
static UBYTE MachinePort(const ConfigParams* ConfigParamsp) {
  return (UBYTE)(ConfigParamsp->CommPort == 2 ? 1 : 0);
}

void LogPassStart(void) {
  PC_LOG_STAMP stamp;
  VersionReportAvail = 0;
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
  LogLength = 0;
  Put("{\"time\":\"");
  Put(stamp.time);
  snprintf(field, sizeof field,
           "\",\"program\":\"quarn%03d\",\"variant\":%d,\"port\":%d,\"line\":", BuildVariant,
           BuildVariant, ConfigParamsp->CommPort);
  Put(field);
  /* Simulated, the port is never used. */
  if (stamp.line != 0 && !ConfigParamsp->SimulatedGPS) {
    PutString(stamp.line, LOG_NAME_ROOM);
  } else {
    Put("null");
  }
  Put(",\"result\":\"");
  Put(OutcomeNames[outcome]);
  snprintf(field, sizeof field, "\",\"code\":%d,\"version\":", code);
  Put(field);
  if (VersionReportAvail) {
    Put("\"");
    for (INT16 i = 0; i < VERSION_REPORT_LEN; i++) {
      snprintf(field, sizeof field, "%02x", (unsigned)VersionReport[i]);
      Put(field);
    }
    Put("\"");
  } else {
    Put("null");
  }
  UINT32 millis = stamp.millis - PassStartMillis;
  snprintf(field, sizeof field, ",\"checksum\":\"0x%04x\",\"seconds\":%lu.%03lu,\"options\":[",
           (unsigned)PassChecksum, (unsigned long)(millis / 1000), (unsigned long)(millis % 1000));
  Put(field);
  PutOption("-b", SkipBreak, &first);
  PutOption("~d", debug_mode, &first);
  PutOption("~e", SEEPROMErasureOnly, &first);
  PutOption("~j", JamVersionMsg, &first);
  PutOption("~s", ConfigParamsp->SimulatedGPS, &first);
  PutOption("~t", JustForceKOVAMode, &first);
  Put("]}");
  pc_log_append(LogLine);
}

void LogPassEnd(const ConfigParams* ConfigParamsp, INT16 code) {
  WritePass(ConfigParamsp, PassOutcome, code);
}

void LogPassStopped(const ConfigParams* ConfigParamsp, INT16 exit_code) {
  WritePass(ConfigParamsp, PASS_CANCELLED, exit_code);
}
