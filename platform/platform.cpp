/* Platform adaptation layer: binds the GPS interface library and the loader to the PC's serial
 * port. Opens and closes the port (or simulates a sensor that is never there), feeds received
 * bytes to the library's framer, queues whole frames with DLE stuffing, drives the break, and
 * offers the library its pending flags, timed waits and critical sections. */
#include "platform/platform.h"

#include <stdio.h>

#include "ilib/gpslib.h"
#include "pc/pc.h"
#include "platform/protect.h"
#include "platform/serial.h"

#define SENSOR_BAUD 9600
#define SENSOR_DATA_BITS 8
#define SENSOR_STOP_BITS 1
#define SENSOR_PARITY_ODD 1

#define PLAT_ERR_NO_CHAR (-1)
#define PLAT_ERR_TX_FULL (-2)
#define PLAT_ERR_TIMEOUT (-3)
#define PLAT_ERR_NOT_PENDING (-4)

volatile UBYTE WaitTicker;

static UBYTE SimulatedGPS;

void PlatInit(INT16 Port, UBYTE simulated) {
  if (simulated) {
    SimulatedGPS = 1;
    return;
  }
  SimulatedGPS = 0;
  do_serial_hw_initialization(Port, SENSOR_BAUD, SENSOR_DATA_BITS, SENSOR_STOP_BITS,
                              SENSOR_PARITY_ODD);
}

void PlatRestore(void) {
  if (SimulatedGPS == 0) {
    restore_serial();
  }
}

static INT16 GetGPSChar(void) {
  if (SimulatedGPS) {
    return PLAT_ERR_NO_CHAR;
  }
  return getchar_serial();
}

/* A byte lost to a line error is not handed on: the framer is told instead, so that the
 * packet it belonged to is not taken whole. */
static INT16 OfferToFramer(INT16 c) {
  return c == SERIAL_RX_LOST ? glRecvCharLost() : glRecvCharFromGPS((UBYTE)c);
}

/* The service may be entered again from code that the framer runs, or from an interrupt
 * routine; only the outermost call moves bytes, so none is taken out of order. Takes at most
 * `most` bytes from the ring (all when negative); returns how many bytes it handled or still
 * holds for the framer, 0 when it had none. */
static INT16 ServiceUpTo(INT16 most) {
  static volatile INT16 in_process = 0;
  static volatile UBYTE saved_char = 0;
  static volatile INT16 last_char;
  INT16 handled = 0;

  in_process = (INT16)(in_process + 1);
  if (in_process > 1) {
    in_process = (INT16)(in_process - 1);
    return 1;
  }
  if (saved_char == 1) {
    handled = 1;
    if (OfferToFramer(last_char) != 0) {
      in_process = (INT16)(in_process - 1);
      return handled;
    }
    saved_char = 0;
  }
  for (INT16 taken = 0; most < 0 || taken < most; ++taken) {
    INT16 c = GetGPSChar();
    if (c == PLAT_ERR_NO_CHAR) {
      break;
    }
    handled = (INT16)(handled + 1);
    if (OfferToFramer(c) != 0) {
      last_char = c;
      saved_char = 1;
      break;
    }
  }
  in_process = (INT16)(in_process - 1);
  return handled;
}

void PlatServiceGPS(void) {
  if (WaitTicker != 0) {
    WaitTicker = (UBYTE)(WaitTicker - 1);
  }
  (void)ServiceUpTo(-1);
}

INT16 PlatServiceGPSBeforeLastSent(void) {
  if (SimulatedGPS) {
    return 0;
  }
  UBYTE started;
  INT16 handled = ServiceUpTo(serial_rx_before_last_start(&started));
  return started ? handled : -1;
}

static void print_send_trace(const UBYTE* datap, INT16 frame_bytes_queued, INT16 bytes_queued) {
  UBYTE packet_id = datap[1];
  printf("\nDM: KOVA message 0x%02x to GPS contained %d bytes", packet_id, bytes_queued);
  if (packet_id == 0x8E || packet_id == 0x8F) {
    printf("   (Sub-packet ID = 0x%02X)", datap[2]);
  }
  for (INT16 k = 0; k < frame_bytes_queued; ++k) {
    if (k % 16 == 0) {
      printf("\n%03XH: ", k);
    }
    printf("%02X ", datap[k]);
  }
  printf("\n");
}

/* The leading DLE, the packet id and the closing DLE ETX go out as they are; every other
 * DLE is doubled. The walk stops at the first byte the ring refuses. */
INT16 PlatSendBlkToGPS(const UBYTE* datap, INT16 datalen) {
  if (SimulatedGPS) {
    return 0;
  }
  INT16 bytes_queued = 0;
  INT16 dles_doubled = 0;
  INT16 i;
  for (i = 0; i < datalen; ++i) {
    if (datap[i] == DLE && i >= 2 && i <= datalen - 3) {
      if (!putchar_serial(DLE)) {
        break;
      }
      ++bytes_queued;
      ++dles_doubled;
      if (debug_mode) {
        printf("\nDM: Stuf #%d  ", dles_doubled);
      }
    }
    if (!putchar_serial(datap[i])) {
      break;
    }
    ++bytes_queued;
  }
  if (debug_mode) {
    print_send_trace(datap, i, bytes_queued);
  }
  return (INT16)(datalen - i);
}

INT16 PlatSendCharToGPS(UBYTE data) {
  if (SimulatedGPS) {
    return 0;
  }
  return putchar_serial(data) ? 0 : PLAT_ERR_TX_FULL;
}

void PlatAssertBreak(void) {
  assert_break_signal();
}

void PlatRemoveBreak(void) {
  remove_break_signal();
}

/* The PC has no power control over the sensor. */
void PlatPowerupGPS(void) {}

void PlatPowerdownGPS(void) {}

INT16 PlatNotConnected(void) {
  return 0;
}

void PlatSetSemaphore(SEMAPHORE* PendFlag) {
  *PendFlag = 1;
}

/* Each turn services the port, which counts WaitTicker down, so the wait ends after Timeout
 * turns even when nothing else runs the service. The flag may be released by the packet that
 * the service hands on or by an interrupt routine, so both are read afresh on every turn.
 * With interrupts enabled a turn first idles until the next interrupt (a tick at the latest),
 * so that Timeout spans some time; inside a critical section it does not idle. */
INT16 PlatWait(SEMAPHORE* PendFlag, TIMEOUT Timeout) {
  volatile SEMAPHORE* flag = PendFlag;
  WaitTicker = Timeout;
  for (;;) {
    if (*flag == 0) {
      WaitTicker = 0;
      return 0;
    }
    if (WaitTicker == 0) {
      return PLAT_ERR_TIMEOUT;
    }
    CFLAG flags = pc_get_flags();
    if (flags & PC_FLAG_IF) {
      pc_disable();
      if (*flag != 0 && serial_rx_char_cnt() == 0) {
        pc_idle();
      }
      pc_set_flags(flags);
    }
    PlatServiceGPS();
  }
}

INT16 PlatReleaseWait(SEMAPHORE* PendFlag) {
  volatile SEMAPHORE* flag = PendFlag;
  if (*flag == 0) {
    return PLAT_ERR_NOT_PENDING;
  }
  *flag = 0;
  return 0;
}

CFLAG PlatCriticalStart(void) {
  return xProtectOnC();
}

void PlatCriticalEnd(CFLAG flag) {
  xProtectOffC(flag);
}
