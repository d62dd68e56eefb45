// The command line: each argument list against the settings, the flags, the printed text and
// the result it leaves.
#include <gtest/gtest.h>
#include <string.h>

#include <iomanip>
#include <string>
#include <vector>

#include "quarn/parser.h"
#include "tests/quarn/parser/help_text.h"
#include "tests/quarn/parser/parser_fixture.h"

namespace {

const std::string kHelp = kHelpText;

std::string Warning(char option) {
  return std::string("Warning: Argument -") + option + " ignored.\n";
}

// The option flags as one value, so that a row names only those it expects set.
struct OptionFlags {
  UBYTE debug, erase, jam, force, skip;
  bool operator==(const OptionFlags& o) const {
    return debug == o.debug && erase == o.erase && jam == o.jam && force == o.force &&
           skip == o.skip;
  }
};
const OptionFlags kNone = {0, 0, 0, 0, 0};
const OptionFlags kDebug = {1, 0, 0, 0, 0};
const OptionFlags kErase = {0, 1, 0, 0, 0};
const OptionFlags kJam = {0, 0, 1, 0, 0};
const OptionFlags kForce = {0, 0, 0, 1, 0};
const OptionFlags kSkip = {0, 0, 0, 0, 1};

std::ostream& operator<<(std::ostream& os, const OptionFlags& f) {
  return os << "{debug " << int(f.debug) << ", erase " << int(f.erase) << ", jam " << int(f.jam)
            << ", force " << int(f.force) << ", skip " << int(f.skip) << "}";
}

struct CmdLineCase {
  std::vector<std::string> args;  // after the program name
  INT16 result;
  INT16 port;
  UBYTE simulated;
  OptionFlags flags;
  std::string output;
};

std::ostream& operator<<(std::ostream& os, const CmdLineCase& c) {
  os << "quarn001";
  for (const std::string& a : c.args) {
    os << " '";
    for (char ch : a) {
      if (ch >= ' ' && ch <= '~') {
        os << ch;
      } else {
        os << "\\x" << std::hex << std::setw(2) << std::setfill('0') << (int)(unsigned char)ch
           << std::dec;
      }
    }
    os << "'";
  }
  return os;
}

const CmdLineCase kCases[] = {
    {{}, 0, 1, 0, kNone, ""},
    // Port forms; the consumed argument is a number whatever it holds.
    {{"-c2"}, 0, 2, 0, kNone, ""},
    {{"-C2"}, 0, 2, 0, kNone, ""},
    {{"-c2x"}, 0, 2, 0, kNone, ""},
    {{"-c", "2"}, 0, 2, 0, kNone, ""},
    {{"-C", "2"}, 0, 2, 0, kNone, ""},
    {{"-c", "-b"}, 0, 0, 0, kNone, ""},
    {{"-c", "~x"}, 0, 0, 0, kNone, ""},
    {{"-c", "x"}, 0, 0, 0, kNone, ""},
    {{"-c"}, 0, 0, 0, kNone, ""},
    {{"-c2", "-c3"}, 0, 3, 0, kNone, ""},
    {{"-c3"}, 0, 3, 0, kNone, ""},
    {{"-c0"}, 0, 0, 0, kNone, ""},
    {{"-cx"}, 0, 0, 0, kNone, ""},
    {{"-c-1"}, 0, -1, 0, kNone, ""},
    {{"-c+4"}, 0, 4, 0, kNone, ""},
    {{"-c", " \t 7"}, 0, 7, 0, kNone, ""},
    {{"-c", "\n7"}, 0, 0, 0, kNone, ""},
    {{"-c", "- 7"}, 0, 0, 0, kNone, ""},
    // Beyond 16 bits the number saturates instead of wrapping.
    {{"-c32767"}, 0, 32767, 0, kNone, ""},
    {{"-c-32768"}, 0, -32768, 0, kNone, ""},
    {{"-c32768"}, 0, 32767, 0, kNone, ""},
    {{"-c65538"}, 0, 32767, 0, kNone, ""},
    {{"-c-65535"}, 0, -32768, 0, kNone, ""},
    {{"-c", "99999999999999999999999999999"}, 0, 32767, 0, kNone, ""},
    {{"-c-99999999999999999999999999999"}, 0, -32768, 0, kNone, ""},
    {{"-c000000000000000000000000000002"}, 0, 2, 0, kNone, ""},
    // Flags that are only ever set.
    {{"-b"}, 0, 1, 0, kSkip, ""},
    {{"-b", "-b"}, 0, 1, 0, kSkip, ""},
    {{"~e"}, 0, 1, 0, kErase, ""},
    {{"~E", "~e"}, 0, 1, 0, kErase, ""},
    {{"~j"}, 0, 1, 0, kJam, ""},
    {{"~J", "~j"}, 0, 1, 0, kJam, ""},
    {{"~t"}, 0, 1, 0, kForce, ""},
    {{"~T", "~t"}, 0, 1, 0, kForce, ""},
    // Toggles.
    {{"~d"}, 0, 1, 0, kDebug, ""},
    {{"~debug"}, 0, 1, 0, kDebug, ""},
    {{"~d", "~D"}, 0, 1, 0, kNone, ""},
    {{"~s"}, 0, 1, 1, kNone, ""},
    {{"~s", "~S"}, 0, 1, 0, kNone, ""},
    {{"~s+", "~s+"}, 0, 1, 1, kNone, ""},
    {{"~s+", "~s"}, 0, 1, 0, kNone, ""},
    {{"~s", "~s-"}, 0, 1, 0, kNone, ""},
    {{"~s-", "~sx"}, 0, 1, 1, kNone, ""},
    // Undefined options warn and the walk goes on; a bare one shows its terminating zero.
    {{"-B"}, 0, 1, 0, kNone, Warning('B')},
    {{"~x", "-b"}, 0, 1, 0, kSkip, Warning('x')},
    {{"~b"}, 0, 1, 0, kNone, Warning('b')},
    {{"-e"}, 0, 1, 0, kNone, Warning('e')},
    {{"-"}, 0, 1, 0, kNone, Warning('\0')},
    {{"~"}, 0, 1, 0, kNone, Warning('\0')},
    // Help, asked for or provoked, stops the walk.
    {{"-h"}, 1, 1, 0, kNone, kHelp},
    {{"-H"}, 1, 1, 0, kNone, kHelp},
    {{"-?"}, 1, 1, 0, kNone, kHelp},
    {{"-help"}, 1, 1, 0, kNone, kHelp},
    {{"?"}, 1, 1, 0, kNone, kHelp},
    {{"h"}, 1, 1, 0, kNone, kHelp},
    {{"help"}, 1, 1, 0, kNone, kHelp},
    {{"x"}, 1, 1, 0, kNone, kHelp},
    {{""}, 1, 1, 0, kNone, kHelp},
    {{"-h", "~q"}, 1, 1, 0, kNone, kHelp},
    {{"-b", "x", "~e"}, 1, 1, 0, kSkip, kHelp},
    {{"~q", "2", "-B"}, 1, 1, 0, kNone, Warning('q') + kHelp},
    // Debug lines appear only once '~d' has been read.
    {{"~d", "-c", "2"},
     0,
     2,
     0,
     kDebug,
     "\nDM: Space btwn c and number\n\nDM: Comm port to use is 2\n"},
    {{"-c", "2", "~d"}, 0, 2, 0, kDebug, ""},
    {{"~d", "-C12"},
     0,
     12,
     0,
     kDebug,
     "\nDM: No space btwn c and number\n\nDM: Comm port to use is 12\n"},
    {{"~d", "-c"}, 0, 0, 0, kDebug, "\nDM: Space btwn c and number\n\nDM: Comm port to use is 0\n"},
    {{"~d", "-c-5", "~d", "-c6"},
     0,
     6,
     0,
     kNone,
     "\nDM: No space btwn c and number\n\nDM: Comm port to use is -5\n"},
    {{"~d", "-h"}, 1, 1, 0, kDebug, kHelp},
    // The two whole words ask only for the help text or the version and stop the walk there;
    // anything else that begins with "--" is still an undefined option, and a port number
    // is still read from the argument after '-c' whatever it holds.
    {{"--help"}, CMDLINE_HELP, 1, 0, kNone, kHelp},
    {{"--version"}, CMDLINE_VERSION, 1, 0, kNone, ""},
    {{"--help", "~q"}, CMDLINE_HELP, 1, 0, kNone, kHelp},
    {{"~x", "-c2", "--version", "-b"}, CMDLINE_VERSION, 2, 0, kNone, Warning('x')},
    {{"--version", "--help"}, CMDLINE_VERSION, 1, 0, kNone, ""},
    {{"--helpx"}, 0, 1, 0, kNone, Warning('-')},
    {{"--HELP"}, 0, 1, 0, kNone, Warning('-')},
    {{"--"}, 0, 1, 0, kNone, Warning('-')},
    {{"-c", "--help"}, 0, 0, 0, kNone, ""},
    {{"~help"}, 0, 1, 0, kNone, Warning('h')},
};

class CmdLineTest : public ::testing::TestWithParam<CmdLineCase> {
 protected:
  void SetUp() override { ResetParserState(); }
};

TEST_P(CmdLineTest, SettingsFlagsOutputAndResult) {
  const CmdLineCase& c = GetParam();
  std::vector<std::string> texts = {"quarn001"};
  texts.insert(texts.end(), c.args.begin(), c.args.end());
  // Exactly argc entries and no terminating null, so that a read past the list is caught.
  std::vector<char*> argv;
  for (std::string& t : texts) {
    argv.push_back(&t[0]);
  }

  ConfigParams params;
  memset(&params, 0x5A, sizeof params);
  INT16 result = -1;
  const std::string output =
      CaptureStdout([&] { result = ParseCmdLine((INT16)argv.size(), argv.data(), &params); });

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(params.CommPort, c.port);
  EXPECT_EQ(params.SimulatedGPS, c.simulated);
  EXPECT_EQ(
      (OptionFlags{debug_mode, SEEPROMErasureOnly, JamVersionMsg, JustForceKOVAMode, SkipBreak}),
      c.flags);
  EXPECT_EQ(output, c.output);

  EXPECT_STREQ(params.ConfigFileName, "config.dat");
  for (int i = 0; i < SEEPROM_IMAGE_SIZE; i++) {
    ASSERT_EQ(params.SEEPROMData[i], 0xFF) << "image byte " << i;
  }
  EXPECT_EQ(SEEPROMConfigAvail | SEEPROMSetSuccess | SEEPROMSetFail | GPSHasReset |
                DisplayCurrentSEEPROMContents | ContinuousToggle,
            0);
}

INSTANTIATE_TEST_SUITE_P(ArgumentLists, CmdLineTest, ::testing::ValuesIn(kCases));

TEST(CmdLineTest, PrintsTheFifteenTextsExactly) {
  EXPECT_EQ(CaptureStdout([] { DispCmdLineHelp(); }), kHelp);
}

}  // namespace
