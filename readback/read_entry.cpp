/* quarn-read's entry: settings, taking over the port and the tick, one read of the sensor,
 * its report, and giving both back. */
#include <stdio.h>

#include "readback/read.h"

static ReadSettings settings;

/* A stop from outside (console break, termination): give back what the run took over. */
static void StopRead(int16_t exit_code) {
  pc_set_stop_handler(0);
  LogReadEnd(&settings, 0, "cancelled", exit_code);
  /* The stop may come in the middle of a break pulse: the line is not left in break. */
  PlatRemoveBreak();
  GiveBack();
  printf("\n");
  pc_exit(exit_code);
}

int main(int argc, char** argv) {
  glLibraryInit(0, 0);
  switch (ReadCmdLine((INT16)argc, argv, &settings)) {
    case READ_CMDLINE_HELP:
      return READ_GOOD;
    case READ_CMDLINE_REFUSED:
      return READ_DIFFERS;
    default:
      break;
  }
  QuietDialogue = settings.Json;
  if (!settings.Json) {
    printf("\nZolvane Navigation GPS SEEPROM Configuration Read (QUARN-READ) Program\n");
  }

  if (!SkipBreak) {
    pc_serial_break_needed();
  }
  PlatInit(settings.CommPort, 0);
  if (!settings.Json) {
    printf("\nReading the GPS Sensor on COM %d.", settings.CommPort);
  }
  pc_set_stop_handler(StopRead);
  TimerHook();
  pc_enable();

  LogReadStart(&settings);
  INT16 result = ReadSensor();
  GiveBack();
  pc_set_stop_handler(0);

  if (result == READ_NO_ANSWER) {
    LogReadEnd(&settings, 0, "no-answer", result);
    if (settings.Json) {
      ReportNoAnswer(&settings);
    } else {
      printf("\nCheck GPS power and cable connections.\n");
    }
    return result;
  }
  ReadVerdict verdict;
  JudgeReadBack(&settings, &verdict);
  result = ReportReadBack(&settings, &verdict);
  LogReadEnd(&settings, &verdict, verdict.Result, result);
  if (!settings.Json) {
    printf("\n");
  }
  return result;
}
