// The console prompts with keys from a pipe: what they write, echo and return.
#include <gtest/gtest.h>

#include <string>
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

  void type(char key) { ASSERT_TRUE(console_.type(std::string(1, key))); }

  ConsoleCapture console_;
};

TEST_F(PromptTest, PromptStopsOnEscOnly) {
  std::vector<INT16> results;
  for (const KeyCase& k : kKeys) {
    type(k.key);
    results.push_back(DisplayPrompt("\nConnect it"));
  }
  std::string shown = console_.finish();
  std::string expected;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], kKeys[i].prompt_result) << "key " << int(kKeys[i].key);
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

}  // namespace
