/* What the sensor's reports mean to the loader, and the library's request hooks, which this
 * application does not use. */
#include <stddef.h>
#include <string.h>

#include "quarn/parser.h"

#define VERSION_REPORT_ID 0x45

#define SEEPROM_REPORT_ID 0x8F
#define SEEPROM_READBACK_SUBID 0x11
#define SEEPROM_ACCEPTED_SUBID 0x12
#define SEEPROM_REJECTED_SUBID 0x13
/* Sub-id, byte count (2), image, checksum (2). */
#define SEEPROM_READBACK_LEN (1 + 2 + SEEPROM_IMAGE_SIZE + 2)
#define SEEPROM_VERDICT_LEN 1

/* The read-back is stored as it comes; nothing in it is checked. */
static void StoreReadBack(const UBYTE* data) {
  RcvMsg.MsgSubID = data[0];
  RcvMsg.MSBNumBytes = data[1];
  RcvMsg.LSBNumBytes = data[2];
  CopySEEPROMImage(RcvMsg.SEEPROMData, &data[3]);
  RcvMsg.MSBChksum = data[3 + SEEPROM_IMAGE_SIZE];
  RcvMsg.LSBChksum = data[4 + SEEPROM_IMAGE_SIZE];
}

UBYTE VersionReport[VERSION_REPORT_LEN];
UBYTE VersionReportAvail;

/* A report is known by its id, its sub-id and its exact length; anything else is dropped. */
void gliProcessPkt(UBYTE MsgPktId, UBYTE* RcvDataPtr, INT16 RcvDataCnt) {
  if (MsgPktId == VERSION_REPORT_ID) {
    if (RcvDataCnt == VERSION_REPORT_LEN) {
      memcpy(VersionReport, RcvDataPtr, VERSION_REPORT_LEN);
      VersionReportAvail = 1;
      GPSHasReset = 1;
    }
    return;
  }
  if (MsgPktId != SEEPROM_REPORT_ID || RcvDataCnt < 1) {
    return;
  }
  switch (RcvDataPtr[0]) {
    case SEEPROM_READBACK_SUBID:
      if (RcvDataCnt == SEEPROM_READBACK_LEN) {
        StoreReadBack(RcvDataPtr);
        SEEPROMConfigAvail = 1;
      }
      break;
    case SEEPROM_ACCEPTED_SUBID:
      if (RcvDataCnt == SEEPROM_VERDICT_LEN) {
        SEEPROMSetSuccess = 1;
      }
      break;
    case SEEPROM_REJECTED_SUBID:
      if (RcvDataCnt == SEEPROM_VERDICT_LEN) {
        SEEPROMSetFail = 1;
      }
      break;
    default:
      break;
  }
}

INT16 gliProcessRequest(INT16, GPS_REQ_DATA*) {
  return 0;
}

GPS_REQ_DATA* gliRemoveRequestBlk(GPS_REQ_DATA*) {
  return NULL;
}

void gliDBInit(void) {}
