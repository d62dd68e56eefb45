/*
 * Turns the argument vector into a Command and fills Settings on the way. One pass from left to
 * right sorts each argument into an option or a LINE, and it stops at the first help, version or
 * refusal, with what earlier arguments stored left in Settings. What the command line needs as a
 * whole, a variant and at least one LINE, is checked after the pass, so the order of options and
 * lines is free.
 */
#include "station/station_cmdline.h"

#include <cstring>

#include "outside/numbers.h"

namespace station {

const char kStationHelp[] =
    "Usage: quarn-station --variant N [--verify] [-b] [~d] [~e] [~j] [~s] [~t] LINE...\n"
    "       quarn-station --list\n"
    "\n"
    "Loads the configuration of variant N (1 to 6) into a sensor on every LINE at once, each\n"
    "by its own quarnNNN, with one dialogue for the batch. A LINE is written as QUARN_COM1\n"
    "takes it: /dev/ttyUSB0, /dev/serial/by-id/..., tcp:HOST:PORT, rfc2217://HOST:PORT,\n"
    "socket://HOST:PORT (with -b), sensor[:SCENARIO].\n"
    "\n"
    "  --variant N  the loader quarn00N beside this program loads every line\n"
    "  --verify     each loader reads the image back before the reset (~v)\n"
    "  --list       list the serial ports of this machine: by-id name, device, driver\n"
    "  -b, ~d, ~e, ~j, ~s, ~t  passed on to every loader (see quarn001(1))\n"
    "\n"
    "QUARN_CLOCK and QUARN_LOG are read as the loaders read them; in QUARN_COM1_RECORD,\n"
    "QUARN_COM1_TRACE and QUARN_COM1_EEPROM %n stands for the line's number (1 for the\n"
    "first LINE). Exit code: 0 every line loaded (and verified), 1 a line failed, 2 ESC or\n"
    "Ctrl-C.\n";

namespace {

// The loader's service options a station may pass on: debug, erase, jam, simulate (with its
// forms + and -), force the binary protocol.
bool passed_on(const char* arg) {
  if (std::strcmp(arg, "-b") == 0)
    return true;
  // ~v is absent because parse_cmdline takes it as --verify, which sets a flag and adds nothing to
  // loader_options. Whole words are compared, so ~de is not read as ~d and ~e.
  static const char* const kService[] = {"~d", "~e", "~j", "~s", "~s+", "~s-", "~t"};
  for (const char* option : kService) {
    if (std::strcmp(arg, option) == 0)
      return true;
  }
  return false;
}

// Writes *variant only on success: a refused value leaves the earlier one in place.
bool read_variant(const std::string& text, int* variant, std::string* error) {
  double value = 0;
  if (!outside::read_number(text, 1, 6, false, &value)) {
    *error = "--variant takes a number from 1 to 6, not '" + text + "'";
    return false;
  }
  *variant = static_cast<int>(value);
  return true;
}

}  // namespace

Command parse_cmdline(int argc, char** argv, Settings* settings, std::string* error) {
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0)
      return Command::kHelp;
    if (std::strcmp(arg, "--version") == 0)
      return Command::kVersion;
    if (std::strcmp(arg, "--list") == 0) {
      // Only noted here, so a bad option after --list is still refused.
      list = true;
    } else if (std::strcmp(arg, "--verify") == 0 || std::strcmp(arg, "~v") == 0) {
      settings->verify = true;
    } else if (std::strcmp(arg, "--variant") == 0) {
      if (i + 1 >= argc) {
        *error = "--variant takes a number from 1 to 6";
        return Command::kRefused;
      }
      // The ++i uses up the value, or the next turn of the loop would take it for a LINE. When
      // --variant is repeated, the last one counts.
      if (!read_variant(argv[++i], &settings->variant, error))
        return Command::kRefused;
    } else if (std::strncmp(arg, "--variant=", 10) == 0) {
      if (!read_variant(arg + 10, &settings->variant, error))
        return Command::kRefused;
    } else if (passed_on(arg)) {
      settings->loader_options.push_back(arg);
      if (std::strcmp(arg, "-b") == 0)
        settings->skip_break = true;
    } else if (arg[0] == '-' || arg[0] == '~') {
      *error = std::strncmp(arg, "-c", 2) == 0
                   ? std::string("each line is COM1 of its own loader: name the lines, not -c")
                   : "unknown option '" + std::string(arg) + "'";
      return Command::kRefused;
    } else if (arg[0] == '\0') {
      *error = "an empty LINE";
      return Command::kRefused;
    } else {
      // Neither empty nor led by - or ~; its form is not checked here.
      settings->lines.push_back(arg);
    }
  }
  // Comes before the checks below because a listing needs neither a variant nor a LINE.
  if (list)
    return Command::kList;
  // 0 is the default in Settings and below the range read_variant asks for, so it means that no
  // --variant was given.
  if (settings->variant == 0) {
    *error = "--variant N is needed: which loader (1 to 6) loads the sensors";
    return Command::kRefused;
  }
  if (settings->lines.empty()) {
    *error = "no LINE to load";
    return Command::kRefused;
  }
  return Command::kLoad;
}

}  // namespace station
