/* The command line: run settings, option and status flags, and the help text. */
#include <stdio.h>
#include <string.h>

#include "quarn/parser.h"

// Holds the flags that the command line and the report handling share with the rest of the
// program, and fills them and a ConfigParams from the arguments. ParseCmdLine writes its defaults
// first, then walks the arguments from left to right, so a later option acts on what earlier ones
// left. An unknown letter after '-' or '~' draws a warning and the walk goes on, while a help
// request or a bare word ends it at once. Flags set before such an early return stay set.
UBYTE SEEPROMConfigAvail = 0;
UBYTE SEEPROMSetSuccess = 0;
UBYTE SEEPROMSetFail = 0;
UBYTE GPSHasReset = 0;
UBYTE debug_mode = 0;
UBYTE SEEPROMErasureOnly = 0;
UBYTE DisplayCurrentSEEPROMContents = 0;
UBYTE JustForceKOVAMode = 0;
UBYTE JamVersionMsg = 0;
UBYTE ContinuousToggle = 0;
UBYTE SkipBreak = 0;
UBYTE VerifySEEPROMConfig = 0;

/* A signed decimal number as atoi reads it (leading blanks and tabs, optional sign, digits
 * up to the first non-digit, 0 without digits). Digits beyond the 16-bit range saturate:
 * the value is clamped to -32768 .. 32767 instead of wrapping. */
static INT16 ReadPortNumber(const char* text) {
  const INT32 limit = 32768;
  // Wider than the result, so that one more digit on a clamped value still fits: 32768 * 10 + 9 is
  // 327689.
  INT32 magnitude = 0;
  UBYTE negative = 0;

  while (*text == ' ' || *text == '\t') {
    text++;
  }
  if (*text == '+' || *text == '-') {
    negative = (*text == '-') ? 1 : 0;
    text++;
  }
  while (*text >= '0' && *text <= '9') {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit) {
      magnitude = limit;
    }
    text++;
  }
  // The negative side reaches one further than the positive: "-40000" is held at 32768 and gives
  // -32768, "40000" gives 32767.
  if (negative) {
    return (INT16)(-magnitude);
  }
  return (INT16)(magnitude < limit ? magnitude : limit - 1);
}

static void WarnIgnored(char option) {
  printf("Warning: Argument -%c ignored.\n", option);
}

INT16 ParseCmdLine(INT16 argc, char** argv, ConfigParams* ConfigParamsp) {
  ConfigParamsp->CommPort = 1;
  ConfigParamsp->SimulatedGPS = 0;
  strcpy(ConfigParamsp->ConfigFileName, "config.dat");
  // The same fill that SetGPSConfig sends for an erasure.
  memset(ConfigParamsp->SEEPROMData, 0xFF, sizeof ConfigParamsp->SEEPROMData);

  for (INT16 argi = 1; argi < argc; argi++) {
    const char* arg = argv[argi];

    // Compared whole before the switch below, which looks at one letter and would take the second
    // '-' for an unknown option.
    if (strcmp(arg, "--help") == 0) {
      DispCmdLineHelp();
      return CMDLINE_HELP;
    }
    if (strcmp(arg, "--version") == 0) {
      return CMDLINE_VERSION;
    }
    if (arg[0] == '-') {
      switch (arg[1]) {
        case '?':
        case 'h':
        case 'H':
          DispCmdLineHelp();
          return CMDLINE_REFUSED;
        case 'c':
        case 'C':
          if (arg[2] != '\0') {
            ConfigParamsp->CommPort = ReadPortNumber(&arg[2]);
            if (debug_mode) {
              printf("\nDM: No space btwn c and number\n");
            }
          } else {
            // Steps onto the number, so the loop's own increment passes it. In "-c 2" the "2"
            // would otherwise count as a bare word and refuse the run.
            argi++;
            /* '-c' closing the line names no port: port 0, and nothing is left to walk. */
            ConfigParamsp->CommPort = (argi < argc) ? ReadPortNumber(argv[argi]) : 0;
            if (debug_mode) {
              printf("\nDM: Space btwn c and number\n");
            }
          }
          if (debug_mode) {
            printf("\nDM: Comm port to use is %d\n", ConfigParamsp->CommPort);
          }
          break;
        case 'b':
          SkipBreak = 1;
          break;
        default:
          WarnIgnored(arg[1]);
          break;
      }
    } else if (arg[0] == '~') {
      switch (arg[1]) {
        case 'd':
        case 'D':
          // A toggle, so "~d ~d" ends with it off. The debug lines of -c appear only when ~d
          // stands before it.
          debug_mode = debug_mode ? 0 : 1;
          break;
        case 'e':
        case 'E':
          SEEPROMErasureOnly = 1;
          break;
        case 'j':
        case 'J':
          JamVersionMsg = 1;
          break;
        case 's':
        case 'S':
          if (arg[2] == '+') {
            ConfigParamsp->SimulatedGPS = 1;
          } else if (arg[2] == '-') {
            ConfigParamsp->SimulatedGPS = 0;
          } else {
            // Without a sign the setting flips: "~s ~s" ends at 0, where "~s+ ~s+" stays at 1.
            ConfigParamsp->SimulatedGPS = ConfigParamsp->SimulatedGPS ? 0 : 1;
          }
          break;
        case 't':
        case 'T':
          JustForceKOVAMode = 1;
          break;
        case 'v':
        case 'V':
          VerifySEEPROMConfig = 1;
          break;
        default:
          WarnIgnored(arg[1]);
          break;
      }
    } else {
      // An empty argument also ends here, as it has neither prefix.
      DispCmdLineHelp();
      return CMDLINE_REFUSED;
    }
  }
  return CMDLINE_RUN;
}

// Each line starts with its newline, so the cursor is left at the end of the last one.
void DispCmdLineHelp(void) {
  printf("\nHELP Information.");
  printf("\nThis program guides the user through a step by step process for");
  printf("\nloading a serial EPROM configuration on a Zolvane GPS sensor.");
  printf("\n\nTo use this program, type the following command line:");
  printf("\n\n\tQUARNxxx -cn ");
  printf("\n\nWhere:");
  printf("\n\tQUARNxxx is the program name, and xxx indicates which version.");
  printf("\n\t-c    is a command line option which allows you to specify which");
  printf("\n\t      communications port is connected to the GPS. The option is");
  printf("\n\t      not required and the program will default to COM1");
  printf("\n\tn     is the parameter required if -c is used. 1=COM1, 2=COM2");
  printf("\n\nExamples:");
  printf("\n\tQUARN001          : runs QUARN001.EXE with GPS on COM1 (default)");
  printf("\n\tQUARN001 -c1      : runs QUARN001.EXE with GPS on COM1");
  printf("\n\tQUARN001 -c2      : runs QUARN001.EXE with GPS on COM2");
}
