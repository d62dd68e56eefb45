// What a Linux user types first: --help and --version answer and end the run well, after the
// banner that every run begins with; -h still refuses the run.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/quarn/parser/help_text.h"
#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"

namespace {

using test_support::loader_path;
using test_support::LoaderResult;
using test_support::LoaderRun;
using test_support::run_loader;

// The build stamp of each delivered variant.
const char* const kStamps[] = {"May 28 1996 - 14:11:09", "Sep 30 1996 - 11:23:48",
                               "Sep 30 1996 - 11:19:40", "May 28 1996 - 14:46:01",
                               "May 28 1996 - 14:18:18", "Sep 30 1996 - 11:34:15"};

std::string banner(int variant) {
  return std::string("\nZolvane Navigation GPS SEEPROM Configuration Load (QUARNxxx) Program\n") +
         "Copyright (c) 1995, 1996 Zolvane Navigation. All rights reserved." +
         "\nVersion 1.04, Monday - 09/12/95, (SysGen:  " + kStamps[variant - 1] + ")\n";
}

LoaderResult run_args(int variant, const std::vector<std::string>& args) {
  LoaderRun run;
  run.program = loader_path(variant);
  run.args = args;
  // A setup that could not be built does not keep the user from the help text.
  run.env = {{"QUARN_COM1", "sensor:no-such-scenario"}, {"QUARN_LOG", "/no/such/folder/x.log"}};
  run.record = false;
  return run_loader(run);
}

TEST(LongOptions, VersionNamesTheProgramItsVariantAndBuildStamp) {
  for (int variant = 1; variant <= 6; ++variant) {
    SCOPED_TRACE(variant);
    LoaderResult r = run_args(variant, {"--version"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, banner(variant) + "\nquarn00" + std::to_string(variant) + " variant " +
                         std::to_string(variant) + ", build " + kStamps[variant - 1] + "\n");
  }
}

TEST(LongOptions, HelpEndsWithTheMachinesEnvironment) {
  LoaderResult r = run_args(2, {"~d", "--help", "-x"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string head = banner(2) + kHelpText;
  ASSERT_EQ(r.out.substr(0, head.size()), head);
  const std::string machine = r.out.substr(head.size());
  EXPECT_EQ(machine.substr(0, 67),
            "\n\nThe machine this program runs on is set up from the environment:\n");
  // The sensor model's own variables come from its kind of line, after the machine's.
  for (const char* name :
       {"QUARN_COM1", "QUARN_COM2", "sensor:SCENARIO", "QUARN_CLOCK", "QUARN_LOG",
        "QUARN_COM1_TRACE", "QUARN_COM2_TRACE", "QUARN_COM1_RECORD", "QUARN_COM2_RECORD",
        "QUARN_COM1_EEPROM", "QUARN_COM2_EEPROM", "quarn(1)"}) {
    EXPECT_NE(machine.find(name), std::string::npos) << name;
  }
  EXPECT_LT(machine.find("QUARN_COM2_TRACE"), machine.find("QUARN_COM1_RECORD"));
  std::istringstream rows(machine);
  for (std::string row; std::getline(rows, row);)
    EXPECT_LT(row.size(), 80u) << row;
  EXPECT_EQ(machine.back(), '\n');
  EXPECT_EQ(machine.find("Warning"), std::string::npos) << "the walk stopped at --help";

  LoaderResult h = run_args(2, {"-h"});
  EXPECT_EQ(h.exit_code, 1);
  EXPECT_EQ(h.out, head) << "-h shows the help text alone and refuses the run";
}

}  // namespace
