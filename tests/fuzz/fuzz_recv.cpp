// Arbitrary received bytes through the library's framer. Every hand-over must carry a count
// within the payload buffer, and every byte it claims must be readable; a call made from
// inside the hand-over must be refused.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "ilib/gpslib.h"

static volatile UBYTE payload_sink;
static UBYTE nested_byte;

void gliParserInit(void) {}
void gliDBInit(void) {}
INT16 gliProcessRequest(INT16, GPS_REQ_DATA*) {
  return 0;
}
GPS_REQ_DATA* gliRemoveRequestBlk(GPS_REQ_DATA*) {
  return 0;
}
void PlatPowerupGPS(void) {}
void PlatPowerdownGPS(void) {}

void gliProcessPkt(UBYTE, UBYTE* RcvDataPtr, INT16 RcvDataCnt) {
  if (RcvDataCnt < 0 || RcvDataCnt > 350) {
    fprintf(stderr, "payload count %d outside 0..350\n", RcvDataCnt);
    abort();
  }
  UBYTE sum = 0;
  for (INT16 i = 0; i < RcvDataCnt; i++) {
    sum = static_cast<UBYTE>(sum + RcvDataPtr[i]);
  }
  payload_sink = sum;
  if (glRecvCharFromGPS(nested_byte) != -1) {
    fprintf(stderr, "nested call was not refused\n");
    abort();
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glLibraryInit(0, 0);
  for (size_t i = 0; i < size; i++) {
    nested_byte = static_cast<UBYTE>(data[i] ^ 0x10);
    if (glRecvCharFromGPS(data[i]) != 0) {
      fprintf(stderr, "byte %zu refused outside any other call\n", i);
      abort();
    }
  }
  return 0;
}
