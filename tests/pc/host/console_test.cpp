// pc_getche on a pipe, at the end of input, and on a terminal (a pty).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Waits until `n` bytes written to a pty's master can be read on its slave: the pty hands
// them on asynchronously.
void wait_arrived(int slave, int n) {
  for (int i = 0; i < 10000; ++i) {
    int waiting = 0;
    if (ioctl(slave, FIONREAD, &waiting) == 0 && waiting >= n)
      return;
    usleep(1000);
  }
}

class TerminalConsole : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override {
    Console::TearDown();
    close(slave);
    close(master);
  }
  // Keys on the terminal, once they can be read (a canonical terminal counts only whole
  // lines as readable, so the wait is for a terminal without line editing).
  void type(const std::string& keys, bool wait = true) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    if (wait)
      wait_arrived(slave, static_cast<int>(keys.size()));
  }
  // The terminal as a program in raw mode leaves it, before the console takes it.
  void without_line_editing() {
    struct termios tio;
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    tio.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
  }
  int master = -1, slave = -1;
};

TEST_F(TerminalConsole, KeysAreReadRawAndTheSettingsComeBack) {
  struct termios before;
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  int flags = fcntl(master, F_GETFL);
  fcntl(master, F_SETFL, flags | O_NONBLOCK);
  char echoed[64];
  type("q", false);
  pc::testing::set_console(slave, out);
  EXPECT_EQ(pc_getche(), 'q') << "no Enter needed";
  while (read(master, echoed, sizeof echoed) > 0) {
  }  // the terminal's echo of a key typed before the program took the terminal
  struct termios during;
  ASSERT_EQ(tcgetattr(slave, &during), 0);
  EXPECT_FALSE(during.c_lflag & ICANON);
  EXPECT_FALSE(during.c_lflag & ECHO);
  type("z", false);
  EXPECT_EQ(pc_getche(), 'z');
  EXPECT_EQ(read_all(out), "qz");

  pc::testing::set_console(STDIN_FILENO, stdout);
  struct termios after;
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON) << "settings given back";
  EXPECT_TRUE(after.c_lflag & ECHO);
  EXPECT_LT(read(master, echoed, sizeof echoed), 1) << "the terminal echoed nothing itself";
}

// What a burst of bytes that starts with ESC reads as: the keys, in order, and the echo. ESC
// is echoed as ^[ on a terminal, never raw (a VT terminal would take it with the next
// character shown as a sequence of its own).
TEST_F(TerminalConsole, OnlyAWholeKeySequenceIsOneKeyAnEscOtherwise) {
  const struct {
    const char* name;
    std::string typed;
    std::vector<int> keys;
    std::string echo;
  } cases[] = {
      {"arrow key", "\x1b[A", {0}, ""},
      {"function key F5", "\x1b[15~", {0}, ""},
      {"modified arrow key", "\x1b[1;5C", {0}, ""},
      {"function key F1", "\x1bOP", {0}, ""},
      {"ESC then a letter", "\x1bx", {27, 'x'}, "^[x"},
      {"ESC then a digit",
       "\x1b"
       "5",
       {27, '5'},
       "^[5"},
      {"ESC then Enter", "\x1b\n", {27, '\n'}, "^[\n"},
      {"ESC twice", "\x1b\x1b", {27, 27}, "^[^["},
      {"ESC then an arrow key", "\x1b\x1b[B", {27, 0}, "^["},
      {"ESC [ alone", "\x1b[", {27, '['}, "^[["},
      {"ESC [ then a control key", "\x1b[\x01y", {27, '[', 1, 'y'}, "^[[\x01y"},
      {"ESC O then a digit", "\x1bO1", {27, 'O', '1'}, "^[O1"},
      {"ESC [ with no end", "\x1b[11111111111111111111", {27}, "^["},
  };
  without_line_editing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* echo = std::tmpfile();
    ASSERT_NE(echo, nullptr);
    pc::testing::set_console(slave, echo);
    type(c.typed);
    for (int key : c.keys)
      EXPECT_EQ(pc_getche(), key);
    EXPECT_EQ(read_all(echo), c.echo);
    pc_discard_keys();
    pc::testing::set_console(STDIN_FILENO, stdout);
    std::fclose(echo);
  }
}

// Keys typed while the program was busy do not answer the next prompt on a terminal; keys
// on a pipe were written for the prompts ahead and stay.
TEST_F(TerminalConsole, DiscardDropsWhatWasTypedOnATerminalOnly) {
  without_line_editing();
  pc::testing::set_console(slave, out);
  type("yy\x1b[");
  pc_discard_keys();
  type("n");
  EXPECT_EQ(pc_getche(), 'n');
  type("\x1bx");
  EXPECT_EQ(pc_getche(), 27);
  pc_discard_keys();
  type("k");
  EXPECT_EQ(pc_getche(), 'k') << "the key after a lone ESC went with the rest";
  EXPECT_EQ(read_all(out), "n^[k");

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "yn", 2), 2);
  close(fds[1]);
  pc::testing::set_console(fds[0], out);
  pc_discard_keys();
  EXPECT_EQ(pc_getche(), 'y');
  pc_discard_keys();
  EXPECT_EQ(pc_getche(), 'n');
  close(fds[0]);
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

  // QUIT ends the program by QUIT after the shut-down, at the next call; a crash at once.
  for (int signal_number : {SIGQUIT, SIGABRT}) {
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
          raise(signal_number);
          pc_idle();
        },
        ::testing::KilledBySignal(signal_number), "");
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(after.c_lflag & ICANON) << "after signal " << signal_number;
    close(slave);
    close(master);
  }
}

}  // namespace
