/* One pass of the loader: the image, the three prompts, forcing the sensor into the KOVA
 * protocol (main_contact.cpp), the configuration send, the answer wait and the reset command. */
#include <stdio.h>

#include "platform/serial.h"
#include "quarn/main.h"

UBYTE AwaitingSetAnswer;
UBYTE PassOutcome;
UINT16 PassChecksum;

#define MASTER_RESET_LEN 5

/* Wait lengths in BIOS ticks. */
#define DRAIN_TICKS 5
#define PAUSE_TICKS 1
#define ANSWER_WAIT_TICKS 180

/* One dot per block of this many ticks of the answer wait. */
#define ANSWER_DOT_BLOCK 18

/* The count is tested first, so an answer served in the last turn is too late; an accept
 * found together with a reject wins. Only a report that begins after the transmitter has
 * taken the set packet's last character answers it (AnswerBackground): until then whatever
 * arrives (a report left over from before, or a peer answering the header) is forgotten. */
static INT16 AnswerWait(INT16* dot_time, UBYTE set_packet_out) {
  TickerTimer = ANSWER_WAIT_TICKS;
  for (;;) {
    if (TickerTimer == 0) {
      printf("\n\nERROR: GPS did not acknowledge configuration message");
      printf("\n       GPS state indeterminate\n");
      return 1;
    }
    if (!set_packet_out) {
      SEEPROMSetSuccess = 0;
      SEEPROMSetFail = 0;
    }
    if (SEEPROMSetSuccess) {
      return 0;
    }
    if (SEEPROMSetFail) {
      printf("\n\nERROR: SEEPROM Configuration Rejected.\n");
      return 1;
    }
    DotRule(dot_time, ANSWER_DOT_BLOCK);
    set_packet_out = AnswerBackground(set_packet_out);
  }
}

/* ~v: the image is read back before the reset, so that a sensor is never reset into a
 * configuration it does not hold. PASS_ACCEPTED when it holds what was sent, else how the
 * pass ends. */
static UBYTE VerifyConfiguration(INT16* dot_time) {
  printf("\nReading Back Configuration Data.\n\tPlease wait.");
  if (ReadBack(dot_time) != 0) {
    printf("\n\nERROR: GPS did not answer the read request");
    printf("\n       GPS not reset into new configuration\n");
    return PASS_NOT_READ;
  }
  if (CompareReadBack() != 0) {
    printf("\n\nERROR: SEEPROM Configuration Read Back Differs");
    printf("\n       GPS not reset into new configuration\n");
    return PASS_DIFFERS;
  }
  printf("\nConfiguration Verified!");
  return PASS_ACCEPTED;
}

INT16 MainLoop(ConfigParams* ConfigParamsp) {
  UBYTE MasterResetMsg[MASTER_RESET_LEN] = {DLE, 0x1E, 0x4B, DLE, ETX};
  INT16 dot_time = 0;
  CHAR dspstr[80];

  for (INT16 index = 0; index < SEEPROM_IMAGE_SIZE; index++) {
    ConfigParamsp->SEEPROMData[ConfigToLoad[index].addr] = ConfigToLoad[index].data;
  }
  PassChecksum = ComputeSEEPROMChksum(ConfigParamsp->SEEPROMData);
  PassOutcome = PASS_CANCELLED;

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

  if (ForceKovaMode(&dot_time) != 0) {
    PassOutcome = PASS_NOT_RESPONDING;
    return 1;
  }

  SendVersionRequest();
  DrainWait(DRAIN_TICKS);
  if (JustForceKOVAMode) {
    PassOutcome = PASS_BINARY;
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
    PassOutcome = PASS_NOT_SENT;
    return 1;
  }
  AwaitingSetAnswer = 1;
  printf("\nConfiguration sent.  \n\tPlease wait for GPS response.");
  /* In simulation nothing goes out and the success set above stands. */
  INT16 answer = AnswerWait(&dot_time, ConfigParamsp->SimulatedGPS);
  AwaitingSetAnswer = 0;
  if (answer != 0) {
    PassOutcome = SEEPROMSetFail ? PASS_REJECTED : PASS_NO_ANSWER;
    return 1;
  }

  printf("\nConfiguration Accepted!");
  if (VerifySEEPROMConfig) {
    UBYTE verdict = VerifyConfiguration(&dot_time);
    if (verdict != PASS_ACCEPTED) {
      PassOutcome = verdict;
      return 1;
    }
  }
  /* The reset command holds no DLE to double, so it takes MASTER_RESET_LEN places; only the
   * interrupt routine changes the ring meanwhile, and it only frees places. In simulation
   * nothing is queued and every send succeeds. */
  if (!ConfigParamsp->SimulatedGPS && serial_tx_buff_free_space() < MASTER_RESET_LEN) {
    printf("\n\nERROR: Unable to Send Reset Command to GPS Sensor\n");
    PassOutcome = PASS_NOT_RESET;
    return 1;
  }
  printf("\nGPS will now reset into new configuration.\n");
  PassOutcome = PASS_ACCEPTED;
  PlatSendBlkToGPS(MasterResetMsg, MASTER_RESET_LEN);
  DrainWait(DRAIN_TICKS);
  return 0;
}
