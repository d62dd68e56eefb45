// Files named outside the program: a FIFO is opened without waiting for a reader, and one
// that has a reader is written as a file is.
#include "outside/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

TEST(OpenOutput, AFifoIsOpenedWithoutWaitingAndWrittenAsAFile) {
  char dir[] = "/tmp/files_testXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(30);  // an open that waits for a reader ends the test, failed
  for (outside::OutputMode mode : {outside::OutputMode::kCreate, outside::OutputMode::kAppend}) {
    std::string error;
    EXPECT_EQ(outside::open_output("QUARN_LOG", fifo, mode, &error), -1) << "nobody reads it";
    const char* verb = mode == outside::OutputMode::kAppend ? "open" : "create";
    EXPECT_EQ(error, "QUARN_LOG: cannot " + std::string(verb) + " '" + fifo +
                         "': it is a FIFO that no program reads (start its reader first, or "
                         "name a file)");

    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    int fd = outside::open_output("QUARN_LOG", fifo, mode, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "a slow reader holds the writes up";
    ASSERT_TRUE(outside::write_all(fd, "line\n", 5));
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "line\n");
    close(fd);
    close(reader);
  }
  alarm(0);
  unlink(fifo.c_str());
  rmdir(dir);
}

}  // namespace
