// The console prompts with keys from a pipe: what they write, echo and return.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "pc/host/testing.h"
#include "quarn/main.h"

namespace {

// Runs the two console prompts over one table of keys and checks both the return value and
// everything written. The fixture points descriptor 1 at a temporary file and hands the console a
// pipe to read keys from. Each test types a key before calling the prompt, then compares the whole
// transcript once at the end.
struct KeyCase {
  char key;
  INT16 prompt_result;  // DisplayPrompt
  INT16 query_result;   // DisplayYNquery
};

const KeyCase kKeys[] = {
    {27, 2, 0},  {'\r', 0, 0}, {'\n', 0, 0}, {' ', 0, 0}, {'y', 0, 1}, {'Y', 0, 1},
    {'n', 0, 0}, {'N', 0, 0},  {'a', 0, 0},  {'z', 0, 0}, {'{', 0, 0}, {'\0', 0, 0},
};

// Keys come from a pipe; the console (prompt text and echo) goes to a temporary file.
class PromptTest : public testing::Test {
 protected:
  void SetUp() override {
    pct::boot();
    ASSERT_EQ(pipe(keys_), 0);
    console_ = tmpfile();
    ASSERT_NE(console_, nullptr);
    // Text still buffered in stdout would otherwise be flushed into the temporary file after dup2
    // and show up in console().
    fflush(stdout);
    saved_stdout_ = dup(1);
    dup2(fileno(console_), 1);
    pct::set_console(keys_[0], stdout);
  }
  void TearDown() override {
    fflush(stdout);
    dup2(saved_stdout_, 1);
    close(saved_stdout_);
    close(keys_[0]);
    close(keys_[1]);
    fclose(console_);
  }

  // Call this before the prompt: the write end stays open here, so a read on the empty pipe would
  // wait rather than see end of file.
  void type(char key) { ASSERT_EQ(write(keys_[1], &key, 1), 1); }

  std::string console() {
    fflush(stdout);
    std::string text;
    rewind(console_);
    int c;
    while ((c = fgetc(console_)) != EOF)
      text += static_cast<char>(c);
    return text;
  }

  int keys_[2] = {-1, -1};
  FILE* console_ = nullptr;
  int saved_stdout_ = -1;
};

TEST_F(PromptTest, PromptStopsOnEscOnly) {
  for (const KeyCase& k : kKeys) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.key)));
    type(k.key);
    EXPECT_EQ(DisplayPrompt("\nConnect it"), k.prompt_result);
  }
  std::string expected;
  for (const KeyCase& k : kKeys) {
    expected += "\n\nConnect it\nPress ESC to exit, or any key when you are ready to continue.";
    // The echo is the raw key, so the '\0' row adds a real NUL byte, which std::string keeps and
    // compares.
    expected += k.key;
  }
  EXPECT_EQ(console(), expected);
}

TEST_F(PromptTest, QueryIsYesForYOnly) {
  for (const KeyCase& k : kKeys) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.key)));
    type(k.key);
    EXPECT_EQ(DisplayYNquery("\nAnother?"), k.query_result);
  }
  std::string expected;
  for (const KeyCase& k : kKeys) {
    expected += "\n\nAnother? [Y=yes,N=no]";
    expected += k.key;
  }
  EXPECT_EQ(console(), expected);
}

}  // namespace
