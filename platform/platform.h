/* State of the platform layer shared between its port service and its waits. Not part of
 * the platform interface (ilib/gpslib.h declares that). */
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include "ilib/gpstypes.h"

/* Poll countdown: loaded by PlatWait, counted down by each PlatServiceGPS call down to 0. */
extern volatile UBYTE WaitTicker;

#endif
