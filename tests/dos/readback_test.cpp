// QUARNRD.EXE, quarn-read's DOS build, in DOSBox against the sensor program with an EEPROM
// file: the same report and exit code as the Linux build reading the same EEPROM (CR LF
// aside, and the progress dots, which follow real time there).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dosbox_run.h"
#include "tests/support/files.h"
#include "tests/support/images.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"

namespace {

using test_support::DosResult;
using test_support::LoaderResult;
using test_support::LoaderRun;

// A CR goes only when an LF follows it; a lone one stays. Every '.' goes, in the report's text as
// well as among the progress dots, so both outputs must pass through here before they are
// compared: "a.\r\nb" becomes "a\nb".
std::string without_cr_and_dots(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') || s[i] == '.')
      continue;
    out += s[i];
  }
  return out;
}

class DosReadBack : public testing::TestWithParam<const char*> {};

TEST_P(DosReadBack, ReportsAsTheLinuxBuild) {
  std::string dir = test_support::temp_dir("dos_readback");
  std::string eeprom = dir + "/eeprom";
  test_support::Image im = test_support::variant_image(3);
  std::string bytes(im.begin(), im.end());
  // The two bytes after the image are those of the checksum 0x26ab that log_test.cpp expects of
  // variant 3, high byte first; they belong to this image alone.
  bytes += "\x26\xAB";
  ASSERT_TRUE(test_support::write_file(eeprom, bytes));

  LoaderRun run;
  run.program = test_support::reader_path();
  run.args = {"--expect", "3"};
  // An empty parameter must add nothing, or the program would get an empty argument.
  if (GetParam()[0])
    run.args.push_back(GetParam());
  run.env = {{"QUARN_CLOCK", "virtual"}, {"QUARN_COM1", "sensor"}, {"QUARN_COM1_EEPROM", eeprom}};
  run.record = false;
  LoaderResult linux_run = test_support::run_loader(run);
  ASSERT_EQ(linux_run.exit_code, 0) << linux_run.out;

  test_support::DosRun dos;
  dos.program = std::string(QUARN_DOS_BUILD) + "/readback/QUARNRD.EXE";
  dos.arguments = std::string("--expect 3 ") + GetParam();
  dos.scenario = "default";
  dos.sensor_args = {"--eeprom", eeprom};
  DosResult r = test_support::run_in_dosbox(dos);
  // The DOS run has read the EEPROM file by now; removing the folder before the checks keeps a
  // failed ASSERT from leaving it behind.
  test_support::remove_tree(dir);
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(without_cr_and_dots(r.output), without_cr_and_dots(linux_run.out));
}

INSTANTIATE_TEST_SUITE_P(Forms, DosReadBack, testing::Values("", "--json"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           // gtest takes no empty test name, so the empty parameter needs one.
                           return std::string(p.param[0] ? "Json" : "Dialogue");
                         });

}  // namespace
