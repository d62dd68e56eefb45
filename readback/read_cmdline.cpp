/* quarn-read's command line: -c1|-c2, -b, --expect N, --json, --help, --version. Unlike the
 * loaders' fixed grammar, anything it does not know is refused with one line, before the port is
 * touched. */
#include <stdio.h>
#include <string.h>

#include "readback/read.h"

/* "1" to "max" exactly; 0 for anything else. */
static INT16 SmallNumber(const char* text, INT16 max) {
  if (text[0] < '1' || text[0] > '0' + max || text[1] != '\0') {
    return 0;
  }
  return (INT16)(text[0] - '0');
}

/* One line: the option (with its value, if any), what is wrong, what to give instead. */
static INT16 Refuse(const char* option, const char* value, const char* why) {
  printf("quarn-read: %s%s%s: %s\n", option, value[0] != '\0' ? " " : "", value, why);
  return READ_CMDLINE_REFUSED;
}

static UBYTE IsOption(const char* arg, const char* name) {
  return strcmp(arg, name) == 0 ? 1 : 0;
}

static UBYTE StartsWith(const char* arg, const char* prefix) {
  while (*prefix != '\0') {
    if (*arg++ != *prefix++) {
      return 0;
    }
  }
  return 1;
}

/* The version of the QUARN programs, which the loaders' banner shows as 1.04. */
#define READ_VERSION "1.04"

static void ReadHelp(void) {
  printf("Usage: quarn-read [-c1|-c2] [-b] [--expect N] [--json]\n");
  printf("\n");
  printf("Reads back the configuration that the GPS sensor stores in its serial EEPROM\n");
  printf("and says which variant it is. It never writes the EEPROM and never resets the\n");
  printf("sensor.\n");
  printf("\n");
  printf("  -c1, -c2     the sensor is on COM1 (the default) or COM2\n");
  printf("  -b           leave the break pulses out (the sensor already speaks the binary\n");
  printf("               protocol)\n");
  printf("  --expect N   the sensor must hold the image of variant N (1 to 6), as loaded\n");
  printf("               by quarn00N\n");
  printf("  --json       print one JSON object instead of the dialogue\n");
  printf("  -h, --help   this text\n");
  printf("  --version    the program and its version\n");
  printf("\n");
  printf("Exit code: 0 the stored checksum is the image's (and the image is variant N);\n");
  printf("1 the image differs or its checksum is bad; 2 the sensor did not answer.\n");
  printf("After a load:  quarn003 && quarn-read --expect 3");
  /* The machine's own paragraph on its set-up, as the loaders show it; none on DOS. */
  const char* setup = pc_setup_help();
  if (setup != 0) {
    printf("%s", setup);
  } else {
    printf("\n");
  }
}

INT16 ReadCmdLine(INT16 argc, char** argv, ReadSettings* settings) {
  settings->CommPort = 1;
  settings->Expected = 0;
  settings->Json = 0;

  for (INT16 argi = 1; argi < argc; argi++) {
    const char* arg = argv[argi];

    if (IsOption(arg, "-h") || IsOption(arg, "-H") || IsOption(arg, "-?") ||
        IsOption(arg, "--help")) {
      ReadHelp();
      return READ_CMDLINE_HELP;
    }
    if (IsOption(arg, "--version")) {
      printf("quarn-read %s\n", READ_VERSION);
      return READ_CMDLINE_HELP;
    }
    if (IsOption(arg, "-b") || IsOption(arg, "-B")) {
      SkipBreak = 1;
    } else if (IsOption(arg, "--json")) {
      settings->Json = 1;
    } else if ((arg[0] == '-' && (arg[1] == 'c' || arg[1] == 'C'))) {
      const char* number = &arg[2];
      if (*number == '\0') {
        if (argi + 1 >= argc) {
          return Refuse(arg, "", "names no port; use -c1 or -c2");
        }
        number = argv[++argi];
      }
      settings->CommPort = SmallNumber(number, 2);
      if (settings->CommPort == 0) {
        return Refuse(arg, number == &arg[2] ? "" : number, "no such port; use -c1 or -c2");
      }
    } else if (IsOption(arg, "--expect") || StartsWith(arg, "--expect=")) {
      const char* number = &arg[8];
      if (*number == '=') {
        number++;
      } else {
        if (argi + 1 >= argc) {
          return Refuse(arg, "", "names no variant; use --expect 1 to --expect 6");
        }
        number = argv[++argi];
      }
      settings->Expected = SmallNumber(number, VARIANT_COUNT);
      if (settings->Expected == 0) {
        return Refuse("--expect", number, "no such variant; use --expect 1 to --expect 6");
      }
    } else {
      return Refuse(arg, "", "unknown option; quarn-read --help lists them");
    }
  }
  return READ_CMDLINE_RUN;
}
