// The EEPROM file: what a load leaves for a later run, and the files it refuses to read or
// to write through.
#include "sensor/eeprom_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sensor/sensor.h"
#include "tests/support/files.h"

namespace {

// Saves and loads EEPROM images through real files in a temporary directory, then checks the bytes
// on disk, the sensor model and the error text. SetUp makes the directory and a patterned image
// before each test and TearDown removes the tree. Loads go into a newly made model, and saves take
// contents_ directly. The directory listing shows whether a save left anything extra behind.
class EepromFile : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::temp_dir("eeprom_file");
    // XOR with a constant gives each index its own value (0 gives A0, 1 gives A1, 127 gives DF),
    // so bytes that are shifted or swapped cannot compare equal.
    for (std::size_t i = 0; i < contents_.size(); ++i)
      contents_[i] = static_cast<std::uint8_t>(0xA0 ^ i);
  }
  void TearDown() override { test_support::remove_tree(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string read(const std::string& p) { return test_support::read_file(p); }
  static void write(const std::string& p, const std::string& bytes) {
    // ASSERT_TRUE can stand only in a function returning void, and its failure returns from this
    // helper, not from the test that called it.
    ASSERT_TRUE(test_support::write_file(p, bytes));
  }
  std::unique_ptr<sensor::SensorModel> model() const {
    std::string error;
    return sensor::make_sensor("default", &error);
  }
  // Files in the directory, so that a left-over temporary file shows.
  std::string listing() const {
    std::string out;
    // With -A, ls shows dot files but not "." and "..", and into a pipe it writes one name a line.
    FILE* p = popen(("ls -A " + dir_).c_str(), "r");
    char buf[256];
    // A name longer than the buffer arrives in several pieces, which join up again in out.
    while (p && fgets(buf, sizeof buf, p))
      out += buf;
    if (p)
      pclose(p);
    return out;
  }

  std::string dir_;
  sensor::Eeprom contents_;
};

TEST_F(EepromFile, WhatIsSavedIsWhatTheNextRunLoads) {
  std::string error;
  ASSERT_TRUE(sensor::save_eeprom_file("X", path("ee"), contents_, &error)) << error;
  EXPECT_EQ(read(path("ee")).size(), 128u);
  EXPECT_EQ(listing(), "ee\n");
  // This model has never been given contents_, so a match below has to come through the file.
  auto m = model();
  ASSERT_TRUE(sensor::load_eeprom_file("X", path("ee"), m.get(), &error)) << error;
  EXPECT_EQ(m->eeprom(), contents_);
}

TEST_F(EepromFile, AMissingFileIsAFreshSensor) {
  std::string error;
  auto m = model();
  // A copy taken before the load, to show that success with no file leaves the model as it was
  // made.
  sensor::Eeprom factory = m->eeprom();
  ASSERT_TRUE(sensor::load_eeprom_file("X", path("absent"), m.get(), &error)) << error;
  EXPECT_EQ(m->eeprom(), factory);
}

TEST_F(EepromFile, RefusesToLoadWhatIsNotAnEeprom) {
  write(path("short"), std::string(127, '\0'));
  write(path("long"), std::string(129, '\0'));
  // The link's target has the right size, so only its being a link can cause the refusal.
  write(path("target"), std::string(128, '\0'));
  ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"short", "holds 127 bytes, not the 128"},
      {"long", "holds 129 bytes, not the 128"},
      {"link", "is a symbolic link"},
      {"dir", "is not a regular file"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto m = model();
    sensor::Eeprom factory = m->eeprom();
    EXPECT_FALSE(sensor::load_eeprom_file("QUARN_COM1_EEPROM", path(c.name), m.get(), &error))
        << c.name;
    // rfind with position 0 tests for a prefix: the message must open with the caller's label and
    // the quoted path.
    EXPECT_EQ(error.rfind("QUARN_COM1_EEPROM: '" + path(c.name) + "' ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // A refused load must not leave the model partly overwritten.
    EXPECT_EQ(m->eeprom(), factory) << c.name;
  }
}

// The old file is replaced whole, with its permissions; a link is never written through.
TEST_F(EepromFile, SavingReplacesTheFileAndNeverFollowsALink) {
  write(path("ee"), std::string(128, '\0'));
  // chmod sets the mode exactly, whatever the umask, so the check after the save has a known value
  // to find.
  ASSERT_EQ(chmod(path("ee").c_str(), 0600), 0);
  std::string error;
  ASSERT_TRUE(sensor::save_eeprom_file("X", path("ee"), contents_, &error)) << error;
  EXPECT_EQ(read(path("ee")), std::string(contents_.begin(), contents_.end()));
  struct stat st;
  ASSERT_EQ(stat(path("ee").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  write(path("other"), "someone else's file");
  ASSERT_EQ(symlink(path("other").c_str(), path("link").c_str()), 0);
  EXPECT_FALSE(sensor::save_eeprom_file("X", path("link"), contents_, &error));
  EXPECT_EQ(error,
            "X: cannot write '" + path("link") + "': it is a symbolic link (name the file itself)");
  EXPECT_EQ(read(path("other")), "someone else's file");

  EXPECT_FALSE(sensor::save_eeprom_file("X", path("no-dir/ee"), contents_, &error));
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_EQ(error.rfind("X: cannot write '" + path("no-dir/ee") + "': ", 0), 0u) << error;
  // Neither the successful save nor the two refused ones may leave a temporary file.
  EXPECT_EQ(listing(), "ee\nlink\nother\n");
}

}  // namespace
