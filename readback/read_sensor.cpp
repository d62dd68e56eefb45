/* Reading the sensor: the loaders' way into the KOVA protocol, then the read request and a
 * bounded wait for the read-back report, with the dots of the version wait. */
#include <stdio.h>

#include "readback/read.h"

/* The read-back is 138 characters or more on the line, about 0.15 s; a sensor answers from
 * its EEPROM at once. */
#define READ_WAIT_TICKS 55

static INT16 ReadWait(INT16* dot_time) {
  TickerTimer = READ_WAIT_TICKS;
  for (;;) {
    if (SEEPROMConfigAvail) {
      return READ_GOOD;
    }
    if (TickerTimer == 0) {
      if (!QuietDialogue) {
        printf("\n\nERROR: GPS did not answer the read request\n");
      }
      return READ_NO_ANSWER;
    }
    DotRule(dot_time, BREAK_DOT_BLOCK);
    background();
  }
}

INT16 ReadSensor(void) {
  INT16 dot_time = 0;

  if (ForceKovaMode(&dot_time) != 0) {
    return READ_NO_ANSWER;
  }
  if (!QuietDialogue) {
    printf("\nReading the SEEPROM.\n\tPlease wait.");
  }
  /* Only a read-back that answers this request counts. */
  SEEPROMConfigAvail = 0;
  PlatSendBlkToGPS((const UBYTE*)&ReadMsg, (INT16)sizeof ReadMsg);
  return ReadWait(&dot_time);
}
