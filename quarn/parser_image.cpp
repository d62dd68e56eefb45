/* The configuration image, its checksum and the packets that carry it: the set message sent
 * to the sensor, the read request, and the store of a read-back. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "quarn/parser.h"

/* The stored-image format adds this to the word sum, so that a blank (all-zero) image with a
 * zero checksum does not pass. */
#define SEEPROM_CHKSUM_OFFSET 0xA5A5

/* Image bytes plus the two checksum bytes behind them: the set message's byte count. */
#define SEEPROM_IMAGE_AND_CHKSUM (SEEPROM_IMAGE_SIZE + 2)

#define SEEPROM_SET_SUBID 0x10
#define SEEPROM_READ_SUBID 0x11
#define SEEPROM_PKT_ID 0x8E

SEEPROM_READ_MSG ReadMsg;
SEEPROM_RCV_MSG RcvMsg;

static SEEPROM_SET_MSG SetMsg;

/* Host byte order, kept for the record: every multi-byte field is split by shifts, so
 * nothing depends on it. */
static UBYTE BigEndian;

void SetSEEPROMImage(UBYTE* ptr, UBYTE value) {
  /* ptr is the image of a set message; its checksum bytes follow the image directly. */
  SEEPROM_SET_MSG* msg = (SEEPROM_SET_MSG*)(ptr - offsetof(SEEPROM_SET_MSG, SEEPROMData));
  memset(msg->SEEPROMData, value, sizeof msg->SEEPROMData);
  msg->MSBChksum = value;
  msg->LSBChksum = value;
}

void CopySEEPROMImage(UBYTE* dptr, const UBYTE* sptr) {
  for (INT16 i = 0; i < SEEPROM_IMAGE_SIZE; i++) {
    dptr[i] = sptr[i];
  }
}

UINT16 ComputeSEEPROMChksum(const UBYTE* ptr) {
  UINT16 checksum = 0;
  for (INT16 word = 0; word < SEEPROM_IMAGE_SIZE / 2; word++) {
    checksum = (UINT16)(checksum + (UINT16)((ptr[2 * word] << 8) | ptr[2 * word + 1]));
  }
  checksum = (UINT16)(checksum + SEEPROM_CHKSUM_OFFSET);
  if (debug_mode) {
    printf("\nDM: SEEPROM checksum is 0x%04x\n", (unsigned)checksum);
  }
  return checksum;
}

void gliParserInit(void) {
  const UINT16 probe = 0x1234;
  UBYTE first_byte;
  memcpy(&first_byte, &probe, 1);
  BigEndian = (first_byte == 0x12) ? 1 : 0;

  SetMsg.Header.MsgDelim = DLE;
  SetMsg.Header.MsgID = SEEPROM_PKT_ID;
  SetMsg.MsgSubID = SEEPROM_SET_SUBID;
  SetMsg.MSBNumBytes = (UBYTE)(SEEPROM_IMAGE_AND_CHKSUM >> 8);
  SetMsg.LSBNumBytes = (UBYTE)(SEEPROM_IMAGE_AND_CHKSUM & 0xFF);
  SetSEEPROMImage(SetMsg.SEEPROMData, 0xFF);
  SetMsg.Tail.MsgDelim = DLE;
  SetMsg.Tail.MsgEnd = ETX;

  ReadMsg.Header.MsgDelim = DLE;
  ReadMsg.Header.MsgID = SEEPROM_PKT_ID;
  ReadMsg.MsgSubID = SEEPROM_READ_SUBID;
  ReadMsg.Tail.MsgDelim = DLE;
  ReadMsg.Tail.MsgEnd = ETX;
}

INT16 CompareReadBack(void) {
  INT16 differing = 0;
  for (INT16 i = 0; i < SEEPROM_IMAGE_SIZE; i++) {
    if (RcvMsg.SEEPROMData[i] != SetMsg.SEEPROMData[i]) {
      differing++;
      if (debug_mode) {
        printf("\nDM: SEEPROM byte %d sent 0x%02X, read back 0x%02X", i,
               (unsigned)SetMsg.SEEPROMData[i], (unsigned)RcvMsg.SEEPROMData[i]);
      }
    }
  }
  differing = (INT16)(differing + (RcvMsg.MSBChksum != SetMsg.MSBChksum) +
                      (RcvMsg.LSBChksum != SetMsg.LSBChksum));
  if (debug_mode &&
      (RcvMsg.MSBChksum != SetMsg.MSBChksum || RcvMsg.LSBChksum != SetMsg.LSBChksum)) {
    printf("\nDM: SEEPROM checksum sent 0x%02X%02X, read back 0x%02X%02X",
           (unsigned)SetMsg.MSBChksum, (unsigned)SetMsg.LSBChksum, (unsigned)RcvMsg.MSBChksum,
           (unsigned)RcvMsg.LSBChksum);
  }
  return differing;
}

INT16 SetGPSConfig(const UBYTE* datap) {
  if (SEEPROMErasureOnly) {
    SetSEEPROMImage(SetMsg.SEEPROMData, 0xFF);
  } else {
    CopySEEPROMImage(SetMsg.SEEPROMData, datap);
    const UINT16 checksum = ComputeSEEPROMChksum(SetMsg.SEEPROMData);
    SetMsg.MSBChksum = (UBYTE)(checksum >> 8);
    SetMsg.LSBChksum = (UBYTE)(checksum & 0xFF);
  }
  const INT16 remaining = PlatSendBlkToGPS((const UBYTE*)&SetMsg, (INT16)sizeof SetMsg);
  return remaining != 0 ? 1 : 0;
}
