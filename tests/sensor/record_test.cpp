// The record's value forms, byte for byte: tests and the end-to-end and fault runs parse
// these lines, so a changed form breaks them all.
#include "sensor/record.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/files.h"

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

// Streamed, each line reaches the file and none stays in memory; a link is not written
// through; a path that cannot be created is said at once.
TEST(Record, StreamsToAFileAndNeverThroughALink) {
  const std::string dir = test_support::temp_dir("record");
  sensor::Record r;
  std::string error;
  ASSERT_TRUE(r.stream_to("--record", dir + "/record", &error)) << error;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    r.event(i, "boot");
    expected += std::to_string(i) + " boot\n";
  }
  EXPECT_EQ(r.text(), "");
  ASSERT_TRUE(r.finish(&error)) << error;
  EXPECT_EQ(test_support::read_file(dir + "/record"), expected);

  ASSERT_TRUE(test_support::write_file(dir + "/other", "someone else's\n"));
  ASSERT_EQ(symlink((dir + "/other").c_str(), (dir + "/link").c_str()), 0);
  sensor::Record linked;
  EXPECT_FALSE(linked.stream_to("X", dir + "/link", &error));
  EXPECT_EQ(error,
            "X: cannot create '" + dir + "/link': it is a symbolic link (name the file itself)");
  EXPECT_EQ(test_support::read_file(dir + "/other"), "someone else's\n");
  EXPECT_FALSE(linked.stream_to("X", dir + "/no/record", &error));
  EXPECT_EQ(error, "X: cannot create '" + dir +
                       "/no/record': No such file or directory (name a file in a folder you "
                       "can write)");
  test_support::remove_tree(dir);
}

// Kept in memory, the record stops at its bound with one line that says so.
TEST(Record, InMemoryItStopsAtItsBound) {
  sensor::Record r;
  r.set_memory_limit(40);
  for (int i = 0; i < 100; ++i)
    r.event(i, "boot");
  EXPECT_EQ(r.text(), "0 boot\n1 boot\n2 boot\n3 boot\n4 boot\n5 full bytes=40\n");
  sensor::Record none;
  none.set_memory_limit(0);
  none.event(1, "boot");
  EXPECT_EQ(none.text(), "");
}

}  // namespace
