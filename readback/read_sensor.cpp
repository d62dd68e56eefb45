/* Reading the sensor: the loaders' way into the KOVA protocol, then the read request and the
 * loaders' wait for the read-back (quarn/main_readback.cpp). */
#include <stdio.h>

#include "readback/read.h"

INT16 ReadSensor(void) {
  INT16 dot_time = 0;

  if (ForceKovaMode(&dot_time) != 0) {
    return READ_NO_ANSWER;
  }
  if (!QuietDialogue) {
    printf("\nReading the SEEPROM.\n\tPlease wait.");
  }
  if (ReadBack(&dot_time) != 0) {
    if (!QuietDialogue) {
      printf("\n\nERROR: GPS did not answer the read request\n");
    }
    return READ_NO_ANSWER;
  }
  return READ_GOOD;
}
