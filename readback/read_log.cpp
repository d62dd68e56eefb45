/* quarn-read's line in the record of passes (QUARN_LOG), beside the loaders' lines: what the
 * sensor holds (the variant found, the image and its stored checksum) and the verdict, as
 * --json has them, so that a station's record of a sensor is whole without a second file. */
#include <stdio.h>

#include "readback/read.h"

static UBYTE ReadLogging;
static UINT32 ReadStartMillis;

void LogReadStart(const ReadSettings* settings) {
  PC_LOG_STAMP stamp;
  ReadLogging = (UBYTE)(pc_log_stamp((UBYTE)(settings->CommPort - 1), &stamp) != 0);
  ReadStartMillis = ReadLogging ? stamp.millis : 0;
}

void LogReadEnd(const ReadSettings* settings, const ReadVerdict* verdict, const char* result,
                INT16 code) {
  PC_LOG_STAMP stamp;
  CHAR field[64];

  if (!ReadLogging || pc_log_stamp((UBYTE)(settings->CommPort - 1), &stamp) == 0) {
    return;
  }
  ReadLogging = 0;
  LogLineBegin(&stamp, 1, "quarn-read");
  if (verdict == 0 || verdict->What == IMAGE_UNKNOWN) {
    LogPut(",\"variant\":null");
  } else if (verdict->What == IMAGE_ERASED) {
    LogPut(",\"variant\":\"erased\"");
  } else {
    snprintf(field, sizeof field, ",\"variant\":%d", verdict->What);
    LogPut(field);
  }
  snprintf(field, sizeof field, ",\"port\":%d", settings->CommPort);
  LogPut(field);
  LogPutLineName(stamp.line);
  LogPut(",\"result\":\"");
  LogPut(result);
  snprintf(field, sizeof field, "\",\"code\":%d,\"expected\":", code);
  LogPut(field);
  if (settings->Expected != 0) {
    snprintf(field, sizeof field, "%d", settings->Expected);
    LogPut(field);
  } else {
    LogPut("null");
  }
  if (verdict != 0) {
    snprintf(field, sizeof field, ",\"checksum\":\"0x%04x\",\"checksum_ok\":%s,\"image\":\"",
             (unsigned)verdict->Stored, verdict->ChecksumOk ? "true" : "false");
    LogPut(field);
    for (INT16 i = 0; i < SEEPROM_IMAGE_SIZE; i++) {
      snprintf(field, sizeof field, "%02x", (unsigned)RcvMsg.SEEPROMData[i]);
      LogPut(field);
    }
    LogPut("\"");
  } else {
    LogPut(",\"checksum\":null,\"checksum_ok\":null,\"image\":null");
  }
  LogPutSeconds(stamp.millis - ReadStartMillis);
  LogPut(SkipBreak ? ",\"options\":[\"-b\"]" : ",\"options\":[]");
  LogLineEnd();
}
