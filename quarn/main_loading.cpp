/* One pass of the loader: the image, the three prompts, the break sequence that forces the
 * sensor into the KOVA protocol, the version wait, the configuration send, the answer wait and
 * the reset command. Every wait is a poll of TickerTimer that calls background once per turn. */
#include <stdio.h>

#include "platform/serial.h"
#include "quarn/main.h"

UBYTE AwaitingSetAnswer;

#define VERSION_REQUEST_LEN 4
#define MASTER_RESET_LEN 5

#define BREAK_BURSTS 3
#define BREAK_PULSES 5

/* Wait lengths in BIOS ticks. */
#define FIRST_DRAIN_TICKS 8
#define DRAIN_TICKS 5
#define PAUSE_TICKS 1
#define BURST_GAP_TICKS 36
#define VERSION_WAIT_TICKS 95
#define ANSWER_WAIT_TICKS 180

/* Dot divisors: one dot per block of this many ticks of a countdown. */
#define BREAK_DOT_BLOCK 8
#define ANSWER_DOT_BLOCK 18

/* The one service step of every wait. It idles first, so that what the port service changes
 * is tested by the wait at once. */
static void background(void) {
  IdleWhenQuiet();
  PlatServiceGPS();
}

/* Writes a dot each time the countdown enters a new block of `block` ticks. */
static void DotRule(INT16* dot_time, INT16 block) {
  INT16 now = TickerTimer;
  if (*dot_time / block != now / block) {
    *dot_time = now;
    putchar('.');
  }
}

static void DrainWait(UBYTE ticks) {
  TickerTimer = ticks;
  while (serial_tx_char_cnt() != 0 && TickerTimer != 0) {
    background();
  }
}

static void PlainPause(UBYTE ticks) {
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
      printf("\n\nERROR: GPS Not Responding\n");
      return 1;
    }
    DotRule(dot_time, BREAK_DOT_BLOCK);
    background();
  }
}

/* The count is tested first, so an answer served in the last turn is too late; an accept
 * found together with a reject wins. */
static INT16 AnswerWait(INT16* dot_time) {
  TickerTimer = ANSWER_WAIT_TICKS;
  for (;;) {
    if (TickerTimer == 0) {
      printf("\n\nERROR: GPS did not acknowledge configuration message");
      printf("\n       GPS state indeterminate\n");
      return 1;
    }
    if (SEEPROMSetSuccess) {
      return 0;
    }
    if (SEEPROMSetFail) {
      printf("\n\nERROR: SEEPROM Configuration Rejected.\n");
      return 1;
    }
    DotRule(dot_time, ANSWER_DOT_BLOCK);
    background();
  }
}

INT16 MainLoop(ConfigParams* ConfigParamsp) {
  UBYTE VersionRequestMsg[VERSION_REQUEST_LEN] = {DLE, 0x1F, DLE, ETX};
  UBYTE MasterResetMsg[MASTER_RESET_LEN] = {DLE, 0x1E, 0x4B, DLE, ETX};
  INT16 dot_time = 0;
  CHAR dspstr[80];

  for (INT16 index = 0; index < SEEPROM_IMAGE_SIZE; index++) {
    ConfigParamsp->SEEPROMData[ConfigToLoad[index].addr] = ConfigToLoad[index].data;
  }
  ComputeSEEPROMChksum(ConfigParamsp->SEEPROMData);

  snprintf(dspstr, sizeof dspstr, "\nWARNING THIS PROGRAM WILL OVERWRITE THE SERIAL EEPROM");
  if (DisplayPrompt(dspstr) == 2) {
    return 2;
  }
  snprintf(dspstr, sizeof dspstr, "\nConnect the GPS Sensor to COM %d", ConfigParamsp->CommPort);
  if (DisplayPrompt(dspstr) == 2) {
    return 2;
  }
  if (DisplayPrompt("\nPower off, then on the GPS Sensor") == 2) {
    return 2;
  }

  printf("\n\nEstablishing communications with GPS. \n\tPlease wait.");
  PlatSendBlkToGPS(VersionRequestMsg, VERSION_REQUEST_LEN);
  DrainWait(FIRST_DRAIN_TICKS);
  /* Ends just after a tick, so that every break phase lasts one whole tick period. */
  PlainPause(PAUSE_TICKS);

  if (!SkipBreak) {
    BreakSequence(&dot_time);
  }
  if (JamVersionMsg) {
    if (debug_mode) {
      printf("\nDM: Jamming a SW version request\n");
    }
    PlatSendBlkToGPS(VersionRequestMsg, VERSION_REQUEST_LEN);
  }
  if (VersionWait(&dot_time) != 0) {
    return 1;
  }

  PlatSendBlkToGPS(VersionRequestMsg, VERSION_REQUEST_LEN);
  DrainWait(DRAIN_TICKS);
  if (JustForceKOVAMode) {
    return 0;
  }

  printf("\nSending New Configuration Data.");
  PlainPause(PAUSE_TICKS);
  SEEPROMSetSuccess = 0;
  SEEPROMSetFail = 0;
  /* Nothing is ever received in simulation; a simulated pass reaching here counts as taken. */
  if (ConfigParamsp->SimulatedGPS) {
    SEEPROMSetSuccess = 1;
  }
  if (SetGPSConfig(ConfigParamsp->SEEPROMData) != 0) {
    printf("\n\nERROR: Unable to Send Configuration to GPS Sensor\n");
    return 1;
  }
  AwaitingSetAnswer = 1;
  printf("\nConfiguration sent.  \n\tPlease wait for GPS response.");
  INT16 answer = AnswerWait(&dot_time);
  AwaitingSetAnswer = 0;
  if (answer != 0) {
    return 1;
  }

  printf("\nConfiguration Accepted!");
  printf("\nGPS will now reset into new configuration.\n");
  PlatSendBlkToGPS(MasterResetMsg, MASTER_RESET_LEN);
  DrainWait(DRAIN_TICKS);
  return 0;
}
