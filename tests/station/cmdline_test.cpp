// The station's command line: its own options, what it passes on to every loader, the lines,
// and a clear refusal of what it cannot do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/station_cmdline.h"

namespace {

using station::Command;
using station::Settings;

// Builds an argument vector shaped like the one main() gets. The list is taken by value, so the
// parser gets writable strings that live until the call returns.
Command parse(std::vector<std::string> args, Settings* s, std::string* error) {
  // Must come before any pointer is taken: inserting moves the strings and would leave earlier
  // pointers dangling.
  args.insert(args.begin(), "quarn-station");
  std::vector<char*> argv;
  // By reference, since a pointer into a loop copy would dangle. An empty argument still gives a
  // valid pointer, to its terminating null, which the empty LINE case relies on.
  for (std::string& a : args)
    argv.push_back(&a[0]);
  // The closing null is not counted: {"--list"} gives a count of 2 and three pointers.
  argv.push_back(nullptr);
  return station::parse_cmdline(static_cast<int>(args.size()), argv.data(), s, error);
}

TEST(StationCmdline, TakesItsOptionsAndPassesTheLoadersOn) {
  Settings s;
  std::string error;
  ASSERT_EQ(parse({"~d", "--variant", "3", "sensor", "-b", "--verify", "tcp:127.0.0.1:7", "~s+",
                   "/dev/ttyUSB0"},
                  &s, &error),
            Command::kLoad)
      << error;
  EXPECT_EQ(s.variant, 3);
  EXPECT_TRUE(s.verify);
  EXPECT_TRUE(s.skip_break);
  // Options and lines may be mixed; each list keeps its own order, and neither --variant, its
  // value 3, nor --verify is passed on.
  EXPECT_EQ(s.loader_options, (std::vector<std::string>{"~d", "-b", "~s+"}));
  EXPECT_EQ(s.lines, (std::vector<std::string>{"sensor", "tcp:127.0.0.1:7", "/dev/ttyUSB0"}));

  Settings t;
  ASSERT_EQ(parse({"--variant=6", "~v", "sensor"}, &t, &error), Command::kLoad) << error;
  EXPECT_EQ(t.variant, 6);
  EXPECT_TRUE(t.verify);
  EXPECT_FALSE(t.skip_break);
  // ~v was taken as the station's own verify option, so unlike ~d it does not reach the loaders.
  EXPECT_TRUE(t.loader_options.empty());
}

TEST(StationCmdline, OwnCommands) {
  // The -h case has a variant and a line, enough for a load, yet help wins.
  struct Case {
    std::vector<std::string> args;
    Command command;
  } cases[] = {
      {{"--list"}, Command::kList},
      {{"--help"}, Command::kHelp},
      {{"--variant", "1", "sensor", "-h"}, Command::kHelp},
      {{"--version"}, Command::kVersion},
  };
  for (const Case& c : cases) {
    Settings s;
    std::string error;
    EXPECT_EQ(parse(c.args, &s, &error), c.command) << c.args[0];
  }
}

TEST(StationCmdline, RefusesWithAReason) {
  // An empty value after "--variant=" is quoted back as '' and "sensor" is not taken in its place;
  // a bare --variant at the end gets a different message.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"sensor"}, "--variant N is needed"},
      {{"--variant", "1"}, "no LINE"},
      {{"--variant", "7", "sensor"}, "from 1 to 6, not '7'"},
      {{"--variant", "0x2", "sensor"}, "not '0x2'"},
      {{"--variant=", "sensor"}, "not ''"},
      {{"--variant"}, "takes a number"},
      {{"--variant", "1", "-c2", "sensor"}, "COM1 of its own loader"},
      {{"--variant", "1", "~x", "sensor"}, "unknown option '~x'"},
      {{"--variant", "1", "--verbose", "sensor"}, "unknown option '--verbose'"},
      {{"--variant", "1", ""}, "an empty LINE"},
  };
  for (const Case& c : cases) {
    Settings s;
    std::string error;
    EXPECT_EQ(parse(c.args, &s, &error), Command::kRefused) << c.says;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

}  // namespace
