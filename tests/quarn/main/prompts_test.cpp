// The console prompts with keys from a pipe: what they write, echo and return.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_capture.h"
#include "pc/testing/testing.h"
#include "quarn/main.h"

namespace {

struct KeyCase {
  char key;
  INT16 prompt_result;  // DisplayPrompt
  INT16 query_result;   // DisplayYNquery
};

// ESC (27) is the one key that gives 2 from DisplayPrompt, and y and Y are the only ones that give
// 1 from DisplayYNquery. The NUL entry must count as a key like the others.
const KeyCase kKeys[] = {
    {27, 2, 0},  {'\r', 0, 0}, {'\n', 0, 0}, {' ', 0, 0}, {'y', 0, 1}, {'Y', 0, 1},
    {'n', 0, 0}, {'N', 0, 0},  {'a', 0, 0},  {'z', 0, 0}, {'{', 0, 0}, {'\0', 0, 0},
};

class PromptTest : public testing::Test {
 protected:
  void SetUp() override {
    pc::testing::boot();
    ASSERT_TRUE(console_.open());
  }

  // The count of 1 makes NUL a one-byte string, where a C string would be empty and type nothing.
  void type(char key) { ASSERT_TRUE(console_.type(std::string(1, key))); }

  ConsoleCapture console_;
};

TEST_F(PromptTest, PromptStopsOnEscOnly) {
  std::vector<INT16> results;
  for (const KeyCase& k : kKeys) {
    // The key has to be in the pipe before the call, since the same thread then reads it and would
    // otherwise block.
    type(k.key);
    results.push_back(DisplayPrompt("\nConnect it"));
  }
  // Output is given back before the checks, so that their failure messages don't land in the
  // captured text.
  std::string shown = console_.finish();
  std::string expected;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], kKeys[i].prompt_result) << "key " << int(kKeys[i].key);
    // The text passed in brings one of the two leading newlines; the prompt writes the other.
    expected += "\n\nConnect it\nPress ESC to exit, or any key when you are ready to continue.";
    expected += kKeys[i].key;
  }
  EXPECT_EQ(shown, expected);
}

TEST_F(PromptTest, QueryIsYesForYOnly) {
  std::vector<INT16> results;
  for (const KeyCase& k : kKeys) {
    type(k.key);
    results.push_back(DisplayYNquery("\nAnother?"));
  }
  std::string shown = console_.finish();
  std::string expected;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], kKeys[i].query_result) << "key " << int(kKeys[i].key);
    expected += "\n\nAnother? [Y=yes,N=no]";
    expected += kKeys[i].key;
  }
  EXPECT_EQ(shown, expected);
}

// On a terminal, keys typed before a prompt is shown (during a load, say) do not answer it:
// only a key typed once it shows does. The key comes from a second thread once the prompt is
// on the console output.
TEST(PromptOnTerminal, KeysTypedBeforeThePromptShowsDoNotAnswerIt) {
  struct Ask {
    const char* shown;
    INT16 (*ask)();
    INT16 answer_to_n;
  } asks[] = {
      {"[Y=yes,N=no]", [] { return DisplayYNquery("\nAnother?"); }, 0},
      {"ready to continue.", [] { return DisplayPrompt("\nConnect it"); }, 0},
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.shown);
    pc::testing::boot();
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(slave, &tio), 0);
    tio.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    // A leftover y would make the query return 1. DisplayPrompt returns 0 for y and n alike, so
    // there the echo checked at the end tells them apart.
    ASSERT_EQ(write(master, "y\x1b", 2), 2);  // typed ahead
    // Wait, for about ten seconds at most, until both bytes can be read on the slave side, so that
    // they are really there before the prompt starts.
    for (int i = 0, n = 0; i < 10000 && n < 2; ++i, usleep(1000))
      ioctl(slave, FIONREAD, &n);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::fflush(stdout);
    int saved_stdout = dup(1);
    dup2(fileno(out), 1);
    pc::testing::set_console(slave, stdout);
    std::thread typist([&] {
      for (int i = 0; i < 60000; ++i, usleep(1000)) {
        char shown[256] = {};
        // Descriptor 1 shares its file offset with this file, and pread leaves that offset alone;
        // a plain read would move the place where the prompt's output goes.
        if (pread(fileno(out), shown, sizeof shown - 1, 0) > 0 && std::strstr(shown, a.shown))
          break;
      }
      // Also reached when the text never shows, after a minute or more, so that the prompt still
      // gets a key and the join can return.
      ssize_t w = write(master, "n", 1);
      (void)w;
    });
    INT16 result = a.ask();
    typist.join();
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
    // The console lets go of the slave before it is closed below.
    pc::testing::set_console(STDIN_FILENO, stdout);
    EXPECT_EQ(result, a.answer_to_n);
    char shown[256] = {};
    ASSERT_GT(pread(fileno(out), shown, sizeof shown - 1, 0), 0);
    std::string text = shown;
    EXPECT_EQ(text.substr(text.size() - 1), "n") << text;
    std::fclose(out);
    close(slave);
    close(master);
  }
}

}  // namespace
