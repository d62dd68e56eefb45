// The record's value forms, byte for byte: tests and the end-to-end and fault runs parse
// these lines, so a changed form breaks them all.
#include "sensor/record.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

TEST(Record, WritesEachValueFormAsDocumented) {
  sensor::Record r;
  std::vector<std::string> heard;
  r.set_listener([&](const std::string& line) { heard.push_back(line); });
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x10};

  r.event(7, "boot");
  r.event(1234567890123, "break").num("start", 0).num("width", 20000000).flag("counted", true);
  r.event(8, "frame").hex("id", 0x8e).hex("zero", 0x00).name("status", "ok").flag("f", false);
  r.event(9, "image").hex16("checksum", 0x0a0b).digits("data", bytes, sizeof bytes);

  const std::vector<std::string> expected = {
      "7 boot",
      "1234567890123 break start=0 width=20000000 counted=1",
      "8 frame id=0x8e zero=0x00 status=ok f=0",
      "9 image checksum=0x0a0b data=000aff10",
  };
  EXPECT_EQ(heard, expected);
  std::string text;
  for (const std::string& l : expected)
    text += l + '\n';
  EXPECT_EQ(r.text(), text);
}

TEST(Record, WriteReportsAFileThatCannotBeWritten) {
  sensor::Record r;
  r.event(1, "boot");
  errno = 0;
  EXPECT_FALSE(r.write("/nonexistent-dir/record"));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
