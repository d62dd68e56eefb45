/* Program entry: banner, settings, taking over the port and the tick, the sensor loop with
 * its question and prompt, and giving both back. */
#include <stdio.h>

#include "quarn/main.h"

const UINT16 version_major = 1;
const UINT16 version_minor = 4;
const CHAR version_day_str[] = "Monday";
const UBYTE version_month = 9;
const UBYTE version_day = 12;
const UBYTE version_year = 95;
/* Given by the build, which links the variant's image table. */
const UBYTE BuildVariant = QUARN_VARIANT;

const CHAR copyright_notice[] = "Copyright (c) 1995, 1996 Zolvane Navigation. All rights reserved.";

INT16 retcode;

/* The run settings, for a stop from outside that ends a pass. */
static const ConfigParams* RunSettings;

/* After the help text asked for with --help: how the machine is set up, where it says. */
static void ShowMachineHelp(void) {
  const CHAR* text = pc_setup_help();
  if (text != 0) {
    printf("%s", text);
  } else {
    printf("\n");
  }
}

/* A stop from outside (console break, termination) during the run: give back what the run
 * took over, as the normal way out does, and end with the code asked for. */
static void StopRun(int16_t exit_code) {
  pc_set_stop_handler(0);
  LogPassStopped(RunSettings, exit_code);
  if (AwaitingSetAnswer) {
    printf("\n       GPS state indeterminate\n");
  }
  /* The stop may come in the middle of a break pulse: the line is not left in break. */
  PlatRemoveBreak();
  GiveBack();
  printf("\n");
  pc_exit(exit_code);
}

int main(int argc, char** argv) {
  static ConfigParams ConfigParams;
  printf("\n");
  printf("Zolvane Navigation GPS SEEPROM Configuration Load (QUARNxxx) Program\n");
  printf("%s", copyright_notice);
  printf("\nVersion %d.%02d, %s - %02d/%02d/%02d, (SysGen:  %s - %s)", version_major, version_minor,
         version_day_str, version_month, version_day, version_year, compile_date, compile_time);
  printf("\n");

  glLibraryInit(0, 0);
  switch (ParseCmdLine((INT16)argc, argv, &ConfigParams)) {
    case CMDLINE_RUN:
      break;
    case CMDLINE_HELP:
      ShowMachineHelp();
      return 0;
    case CMDLINE_VERSION:
      printf("\nquarn%03d variant %d, build %s - %s\n", BuildVariant, BuildVariant, compile_date,
             compile_time);
      return 0;
    default:
      return 1;
  }
  if (ConfigParams.SimulatedGPS) {
    printf("\t\t-->SIMULATING GPS<--\n\n");
  }
  if (!SkipBreak) {
    pc_serial_break_needed();
  }

  RunSettings = &ConfigParams;
  PlatInit(ConfigParams.CommPort, ConfigParams.SimulatedGPS);
  pc_set_stop_handler(StopRun);
  TimerHook();
  pc_enable();
  if (debug_mode) {
    const char* time_report = pc_time_report();
    if (time_report) {
      printf("\nDM: Machine time: %s\n", time_report);
    }
  }

  for (;;) {
    LogPassStart();
    retcode = MainLoop(&ConfigParams);
    LogPassEnd(&ConfigParams, retcode);
    if (retcode == 1) {
      printf("\nCheck GPS power and cable connections.");
    }
    if (DisplayYNquery("\nDo you wish to Load another GPS SEEPROM?") == 0) {
      break;
    }
    if (DisplayPrompt("\nPower off and disconnect the GPS Sensor") == 2) {
      break;
    }
    if (retcode == 2) {
      break;
    }
  }

  GiveBack();
  pc_set_stop_handler(0);
  printf("\n");
  return retcode;
}
