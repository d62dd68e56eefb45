// Numbers and paths from the loader's environment that cannot be used end the run before the
// first prompt with one line and exit code 1: nothing is sent, no file but the one named is
// touched, a symbolic link is never followed into another file, and a FIFO that nobody reads
// does not hold the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"

namespace {

using test_support::read_file;

struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> env;
  std::string says;  // standard error, whole
};

TEST(OutsideInput, BadNumbersAndPathsAreRefusedBeforeTheFirstPrompt) {
  const std::string dir = test_support::temp_dir("outside");
  const std::string other = dir + "/other";
  ASSERT_TRUE(test_support::write_file(other, "someone else's\n"));
  ASSERT_EQ(symlink(other.c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/locked").c_str(), 0500), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string unread =
      "': it is a FIFO that no program reads (start its reader first, or "
      "name a file)\n";
  const std::string no_folder = "No such file or directory (name a file in a folder you can write)";
  const std::vector<Case> cases = {
      {"port above 65535",
       {{"QUARN_COM1", "tcp:127.0.0.1:99999"}},
       "QUARN_COM1: tcp:127.0.0.1:99999: '99999' is not a port (1 to 65535)\n"},
      {"port 0",
       {{"QUARN_COM1", "rfc2217://127.0.0.1:0"}},
       "QUARN_COM1: rfc2217://127.0.0.1:0: '0' is not a port (1 to 65535)\n"},
      {"port of COM2",
       {{"QUARN_COM2", "socket://localhost:65536"}},
       "QUARN_COM2: socket://localhost:65536: '65536' is not a port (1 to 65535)\n"},
      {"record through a link",
       {{"QUARN_COM1", "sensor"}, {"QUARN_COM1_RECORD", dir + "/link"}},
       "QUARN_COM1_RECORD: cannot create '" + dir +
           "/link': it is a symbolic link (name the file itself)\n"},
      {"record in no folder",
       {{"QUARN_COM1", "sensor"}, {"QUARN_COM1_RECORD", dir + "/no/record"}},
       "QUARN_COM1_RECORD: cannot create '" + dir + "/no/record': " + no_folder + "\n"},
      {"record of COM2",
       {{"QUARN_COM2", "sensor"}, {"QUARN_COM2_RECORD", dir}},
       "QUARN_COM2_RECORD: cannot create '" + dir +
           "': Is a directory (name a file in a folder you can write)\n"},
      {"trace through a link",
       {{"QUARN_COM1", "sensor"}, {"QUARN_COM1_TRACE", dir + "/link"}},
       "QUARN_COM1_TRACE: cannot create '" + dir +
           "/link': it is a symbolic link (name the file itself)\n"},
      {"log into a FIFO nobody reads",
       {{"QUARN_COM1", "sensor"}, {"QUARN_LOG", fifo}},
       "QUARN_LOG: cannot open '" + fifo + unread},
      {"trace into a FIFO nobody reads",
       {{"QUARN_COM1", "sensor"}, {"QUARN_COM1_TRACE", fifo}},
       "QUARN_COM1_TRACE: cannot create '" + fifo + unread},
      {"record into a FIFO nobody reads",
       {{"QUARN_COM2", "sensor"}, {"QUARN_COM2_RECORD", fifo}},
       "QUARN_COM2_RECORD: cannot create '" + fifo + unread},
      {"EEPROM in a folder it cannot write",
       {{"QUARN_COM1", "sensor"}, {"QUARN_COM1_EEPROM", dir + "/locked/eeprom"}},
       "QUARN_COM1_EEPROM: cannot write '" + dir +
           "/locked/eeprom': Permission denied (name a file in a folder you can write)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "EEPROM in a folder it cannot write" && geteuid() == 0)
      continue;  // root writes everywhere
    test_support::LoaderRun run;
    run.program = test_support::loader_path(1);
    run.env = {{"QUARN_CLOCK", "virtual"}};
    if (c.env[0].first == "QUARN_COM2")
      run.env.push_back({"QUARN_COM1", "none"});
    run.env.insert(run.env.end(), c.env.begin(), c.env.end());
    run.keys = "   n";
    run.record = false;
    // Refused before the first prompt: a run that hangs on a file is one that failed.
    test_support::LoaderResult r = test_support::run_loader(run, 20);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.says);
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << "a prompt was shown:\n" << r.out;
  }
  EXPECT_EQ(read_file(other), "someone else's\n");
  chmod((dir + "/locked").c_str(), 0700);
  test_support::remove_tree(dir);
}

// The built-in sensor's EEPROM that cannot be written back at the end: the load was accepted,
// but the sensor a later run reads has lost it, so the run does not end in success.
TEST(OutsideInput, AnEepromThatCannotBeWrittenBackEndsTheRunWithOne) {
  const std::string dir = test_support::temp_dir("eeprom_back");
  const std::string folder = dir + "/sensor";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string eeprom = folder + "/eeprom";
  test_support::Child loader(
      {test_support::loader_path(1)},
      {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}, {"QUARN_COM1_EEPROM", eeprom}});
  ASSERT_TRUE(loader.wait_for("WARNING")) << loader.err();
  ASSERT_EQ(rmdir(folder.c_str()), 0);  // where it would be written back is gone
  loader.keys("   n");
  loader.close_input();
  EXPECT_EQ(loader.finish(), 1);
  EXPECT_NE(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();
  EXPECT_EQ(loader.err(),
            "QUARN_COM1_EEPROM: cannot write '" + eeprom +
                "': No such file or directory (name a file in a folder you can write)\n");
  test_support::remove_tree(dir);
}

}  // namespace
