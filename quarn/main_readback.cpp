/* Reading back what the sensor stores: the read request the parser builds and the bounded
 * wait for its answer, with the dots of the version wait. Shared by the loaders (~v) and by
 * quarn-read, so that both take the same answer as the sensor's. */
#include "quarn/main.h"

/* The read-back is 138 characters or more on the line, about 0.15 s; a sensor answers from
 * its EEPROM at once. */
#define READ_WAIT_TICKS 55

INT16 ReadBack(INT16* dot_time) {
  UBYTE request_out = 0;

  SEEPROMConfigAvail = 0;
  PlatSendBlkToGPS((const UBYTE*)&ReadMsg, (INT16)sizeof ReadMsg);
  TickerTimer = READ_WAIT_TICKS;
  for (;;) {
    /* A read-back under way before the request has left answers something else: a stale
     * answer kept by a device server, or a peer that answered the request's first bytes. */
    if (!request_out) {
      SEEPROMConfigAvail = 0;
    }
    if (SEEPROMConfigAvail) {
      return 0;
    }
    if (TickerTimer == 0) {
      return 1;
    }
    DotRule(dot_time, BREAK_DOT_BLOCK);
    request_out = AnswerBackground(request_out);
  }
}
