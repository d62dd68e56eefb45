// Arbitrary argument lists through the command-line reader. The input is split at zero bytes
// into arguments, each in an allocation of its own and the list without a terminating null,
// so that any read past an argument or past the list is caught. What it prints must be a
// sequence of the texts the grammar can print, the help text only last and only with result 1
// (refused) or 2 (--help); result 3 (--version) ends the walk without a text of its own.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "quarn/parser.h"
#include "tests/quarn/parser/help_text.h"

namespace {

[[noreturn]] void Fail(const char* why, const std::string& output) {
  fprintf(stderr, "fuzz_cmdline: %s; output was %zu bytes\n", why, output.size());
  abort();
}

bool Take(const std::string& text, size_t& at, const std::string& piece) {
  if (text.compare(at, piece.size(), piece) != 0) {
    return false;
  }
  at += piece.size();
  return true;
}

// "\nDM: Comm port to use is %d\n" with a 16-bit value.
bool TakePortLine(const std::string& text, size_t& at) {
  if (!Take(text, at, "\nDM: Comm port to use is ")) {
    return false;
  }
  const size_t start = at;
  if (at < text.size() && text[at] == '-') {
    at++;
  }
  const size_t digits = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    at++;
  }
  if (at == digits || at - digits > 5) {
    return false;
  }
  const long value = strtol(text.substr(start, at - start).c_str(), nullptr, 10);
  return value >= -32768 && value <= 32767 && Take(text, at, "\n");
}

void CheckOutput(const std::string& output, INT16 result, size_t options) {
  size_t at = 0;
  size_t items = 0;
  const std::string warning_head = "Warning: Argument -";
  const std::string warning_tail = " ignored.\n";
  while (at < output.size()) {
    if (Take(output, at, warning_head)) {
      if (at >= output.size()) {
        Fail("warning cut short", output);
      }
      at++;
      if (!Take(output, at, warning_tail)) {
        Fail("malformed warning", output);
      }
    } else if (Take(output, at, "\nDM: No space btwn c and number\n") ||
               Take(output, at, "\nDM: Space btwn c and number\n")) {
      if (!TakePortLine(output, at)) {
        Fail("port debug line missing or malformed", output);
      }
    } else if (Take(output, at, kHelpText)) {
      if (at != output.size() || (result != CMDLINE_REFUSED && result != CMDLINE_HELP)) {
        Fail("help text not last or without result 1 or 2", output);
      }
    } else {
      Fail("text the grammar cannot print", output);
    }
    items++;
  }
  if (items > options) {
    Fail("more texts than arguments", output);
  }
  const bool help_last =
      output.size() >= sizeof kHelpText - 1 &&
      output.compare(output.size() - (sizeof kHelpText - 1), std::string::npos, kHelpText) == 0;
  if ((result == CMDLINE_REFUSED || result == CMDLINE_HELP) && !help_last) {
    Fail("result 1 or 2 without the help text", output);
  }
  if (result == CMDLINE_VERSION && help_last) {
    Fail("the help text with result 3", output);
  }
  if (result < CMDLINE_RUN || result > CMDLINE_VERSION) {
    Fail("result not one of 0 to 3", output);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char*> argv;
  argv.push_back(strdup("quarn001"));
  size_t start = 0;
  for (size_t i = 0; i <= size && argv.size() < 32767; i++) {
    if (i == size || data[i] == 0) {
      char* arg = static_cast<char*>(malloc(i - start + 1));
      memcpy(arg, data + start, i - start);
      arg[i - start] = '\0';
      argv.push_back(arg);
      start = i + 1;
    }
  }

  for (UBYTE* flag : {&SEEPROMConfigAvail, &SEEPROMSetSuccess, &SEEPROMSetFail, &GPSHasReset,
                      &debug_mode, &SEEPROMErasureOnly, &DisplayCurrentSEEPROMContents,
                      &JustForceKOVAMode, &JamVersionMsg, &ContinuousToggle, &SkipBreak}) {
    *flag = 0;
  }
  ConfigParams params;
  memset(&params, 0x5A, sizeof params);

  char* buffer = nullptr;
  size_t length = 0;
  FILE* console = stdout;
  stdout = open_memstream(&buffer, &length);
  const INT16 result = ParseCmdLine(static_cast<INT16>(argv.size()), argv.data(), &params);
  fclose(stdout);
  stdout = console;
  const std::string output(buffer, length);
  free(buffer);

  CheckOutput(output, result, argv.size() - 1);
  if (strcmp(params.ConfigFileName, "config.dat") != 0) {
    Fail("file name not preset", output);
  }
  for (UBYTE b : params.SEEPROMData) {
    if (b != 0xFF) {
      Fail("image not preset to 0xFF", output);
    }
  }
  for (UBYTE flag : {params.SimulatedGPS, debug_mode, SEEPROMErasureOnly, JustForceKOVAMode,
                     JamVersionMsg, SkipBreak}) {
    if (flag > 1) {
      Fail("flag neither 0 nor 1", output);
    }
  }
  if (SEEPROMConfigAvail | SEEPROMSetSuccess | SEEPROMSetFail | GPSHasReset |
      DisplayCurrentSEEPROMContents | ContinuousToggle) {
    Fail("the command line touched a status or reserved flag", output);
  }

  for (char* arg : argv) {
    free(arg);
  }
  return 0;
}
