/* Bringing a sensor into the KOVA protocol, the first steps of every program on this module:
 * the version request, the break sequence and the version wait, with the idle step and the
 * kinds of wait they are built from; and the last, giving back the tick and the port. Every
 * wait is a poll of TickerTimer that calls background once per turn. */
#include <stdio.h>

#include "platform/platform.h"
#include "platform/serial.h"
#include "quarn/main.h"

UBYTE QuietDialogue;

#define VERSION_REQUEST_LEN 4
static const UBYTE VersionRequestMsg[VERSION_REQUEST_LEN] = {DLE, 0x1F, DLE, ETX};

#define BREAK_BURSTS 3
#define BREAK_PULSES 5

/* Wait lengths in BIOS ticks. */
#define FIRST_DRAIN_TICKS 8
#define PAUSE_TICKS 1
#define BURST_GAP_TICKS 36
#define VERSION_WAIT_TICKS 95

static void Say(const CHAR* text) {
  if (!QuietDialogue) {
    printf("%s", text);
  }
}

/* It idles first, so that what the port service changes is tested by the wait at once. */
void background(void) {
  IdleWhenQuiet();
  PlatServiceGPS();
}

void DotRule(INT16* dot_time, INT16 block) {
  INT16 now = TickerTimer;
  if (*dot_time / block != now / block) {
    *dot_time = now;
    Say(".");
  }
}

void DrainWait(UBYTE ticks) {
  TickerTimer = ticks;
  while (serial_tx_char_cnt() != 0 && TickerTimer != 0) {
    background();
  }
}

void PlainPause(UBYTE ticks) {
  TickerTimer = ticks;
  while (TickerTimer != 0) {
    background();
  }
}

static void DottedPause(UBYTE ticks, INT16* dot_time) {
  TickerTimer = ticks;
  while (TickerTimer != 0) {
    background();
    DotRule(dot_time, BREAK_DOT_BLOCK);
  }
}

/* Each burst forgets an earlier version report: only a restart forced by the last one counts. */
static void BreakSequence(INT16* dot_time) {
  for (INT16 count = 1; count <= BREAK_BURSTS; count++) {
    GPSHasReset = 0;
    for (INT16 index = 0; index < BREAK_PULSES; index++) {
      PlatAssertBreak();
      DottedPause(PAUSE_TICKS, dot_time);
      PlatRemoveBreak();
      DottedPause(PAUSE_TICKS, dot_time);
    }
    if (count < BREAK_BURSTS) {
      DottedPause(BURST_GAP_TICKS, dot_time);
    }
  }
}

/* The flag is tested before the count, so a report served in the last turn still counts. */
static INT16 VersionWait(INT16* dot_time) {
  TickerTimer = VERSION_WAIT_TICKS;
  for (;;) {
    if (GPSHasReset) {
      return 0;
    }
    if (TickerTimer == 0) {
      Say("\n\nERROR: GPS Not Responding\n");
      return 1;
    }
    DotRule(dot_time, BREAK_DOT_BLOCK);
    background();
  }
}

UBYTE AnswerBackground(UBYTE request_out) {
  IdleWhenQuiet();
  /* A peer answers once it has the request's last character, and a PC emulator's serial port
   * already sends that one when it goes into the shift register: what arrived before then is
   * framed (and forgotten by the wait) in turns of their own, and the packet being received
   * is dropped exactly there, before anything that arrived after it is framed, however long
   * the main line took to look. */
  if (!request_out) {
    if (PlatServiceGPSBeforeLastSent() != 0) {
      return 0;
    }
    (void)glRecvDropPkt();
    request_out = 1;
  }
  PlatServiceGPS();
  return request_out;
}

void SendVersionRequest(void) {
  PlatSendBlkToGPS(VersionRequestMsg, VERSION_REQUEST_LEN);
}

INT16 ForceKovaMode(INT16* dot_time) {
  Say("\n\nEstablishing communications with GPS. \n\tPlease wait.");
  /* A version report seen by an earlier pass says nothing about the sensor on the line now;
   * under SkipBreak no burst would clear it. */
  GPSHasReset = 0;
  SendVersionRequest();
  DrainWait(FIRST_DRAIN_TICKS);
  /* Ends just after a tick, so that every break phase lasts one whole tick period. */
  PlainPause(PAUSE_TICKS);

  if (!SkipBreak) {
    BreakSequence(dot_time);
  }
  if (JamVersionMsg) {
    if (debug_mode) {
      Say("\nDM: Jamming a SW version request\n");
    }
    SendVersionRequest();
  }
  return VersionWait(dot_time);
}

void GiveBack(void) {
  TimerRestore();
  PlatRestore();
}
