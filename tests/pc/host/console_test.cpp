// pc_getche on a pipe, at the end of input, and on a terminal (a pty).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pc/host/process/stop.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int c; (c = std::fgetc(f)) != EOF;)
    s += static_cast<char>(c);
  return s;
}

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::testing::boot();
    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    pc::testing::set_console(STDIN_FILENO, stdout);
    std::fclose(out);
  }
  std::FILE* out = nullptr;
};

TEST_F(Console, PipeGivesOneByteAtATimeWithEchoThenEscAtTheEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char keys[] =
      "y\n\x1b"
      "A";
  ASSERT_EQ(write(fds[1], keys, 4), 4);
  close(fds[1]);
  pc::testing::set_console(fds[0], out);
  EXPECT_EQ(pc_getche(), 'y');
  EXPECT_EQ(pc_getche(), '\n');
  EXPECT_EQ(pc_getche(), 27);
  EXPECT_EQ(pc_getche(), 'A') << "on a pipe ESC is one byte, whatever follows";
  EXPECT_EQ(pc_getche(), 27);
  EXPECT_EQ(pc_getche(), 27) << "end of input stays ESC";
  EXPECT_EQ(read_all(out),
            "y\n\x1b"
            "A")
      << "nothing echoed at the end of input";
  close(fds[0]);
}

TEST_F(Console, EchoComesInOrderWithTheProgramsOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "n", 1), 1);
  close(fds[1]);
  pc::testing::set_console(fds[0], out);
  std::fputs("Question? ", out);
  pc_getche();
  std::fputs("\nnext", out);
  EXPECT_EQ(read_all(out), "Question? n\nnext");
  close(fds[0]);
}

TEST_F(Console, TerminalKeysAreReadRawAndEscapeSequencesAreOneKey) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  char echoed[64];
  ASSERT_EQ(write(master, "q", 1), 1);
  pc::testing::set_console(slave, out);
  EXPECT_EQ(pc_getche(), 'q') << "no Enter needed";
  while (read(master, echoed, sizeof echoed) > 0) {
  }  // the terminal's echo of a key typed before the program took the terminal

  const char keys[] =
      "\x1b[A"
      "\x1b[15~"
      "\x1bOP"
      "z";
  ASSERT_EQ(write(master, keys, sizeof keys - 1), static_cast<ssize_t>(sizeof keys - 1));
  struct termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  EXPECT_FALSE(during.c_lflag & ECHO);
  EXPECT_EQ(pc_getche(), 0) << "arrow key";
  EXPECT_EQ(pc_getche(), 0) << "function key F5";
  EXPECT_EQ(pc_getche(), 0) << "function key F1";
  EXPECT_EQ(pc_getche(), 'z');
  ASSERT_EQ(write(master, "\x1b", 1), 1);
  EXPECT_EQ(pc_getche(), 27) << "a lone ESC";
  EXPECT_EQ(read_all(out), "qz\x1b");

  pc::testing::set_console(STDIN_FILENO, stdout);
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON) << "settings given back";
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_LT(read(master, echoed, sizeof echoed), 1) << "the terminal echoed nothing itself";
  close(slave);
  close(master);
}

}  // namespace

namespace {

TEST(ConsoleDeathTest, TerminalSettingsComeBackOnEveryWayOut) {
  struct Way {
    const char* name;
    void (*leave)();
    ::testing::ExitedWithCode code;
  };
  Way ways[] = {
      {"exit", [] { std::exit(0); }, ::testing::ExitedWithCode(0)},
      {"pc_exit", [] { pc_exit(4); }, ::testing::ExitedWithCode(4)},
      {"stop",
       [] {
         pc::testing::request_stop(2);
         pc_idle();
       },
       ::testing::ExitedWithCode(2)},
  };
  for (const Way& way : ways) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(write(master, "k", 1), 1);
    EXPECT_EXIT(
        {
          pc::testing::boot();
          pc::testing::set_console(slave, stdout);
          pc_getche();
          way.leave();
        },
        way.code, "")
        << way.name;
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON) << way.name;
    EXPECT_TRUE(after.c_lflag & ECHO) << way.name;
    close(slave);
    close(master);
  }

  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(write(master, "k", 1), 1);
  EXPECT_EXIT(
      {
        pc::testing::boot();
        pc::host::install_stop_signals();
        pc::testing::set_console(slave, stdout);
        pc_getche();
        struct rlimit no_core;
        no_core.rlim_cur = no_core.rlim_max = 0;
        setrlimit(RLIMIT_CORE, &no_core);
        raise(SIGQUIT);
      },
      ::testing::KilledBySignal(SIGQUIT), "");
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON) << "after a fatal signal";
  close(slave);
  close(master);
}

}  // namespace
