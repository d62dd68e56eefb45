/* State of the platform layer shared between its port service and its waits. Not part of
 * the platform interface (ilib/gpslib.h declares that). */
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include "ilib/gpstypes.h"

/* Poll countdown: loaded by PlatWait, counted down by each PlatServiceGPS call down to 0. */
extern volatile UBYTE WaitTicker;

/* The port service for a wait on an answer: frames only what arrived before the transmitter
 * took the last character queued (serial_rx_before_last_start). -1 while it has not; then how
 * many bytes this call handled, 0 once everything before that moment has been framed. */
INT16 PlatServiceGPSBeforeLastSent(void);

#endif
