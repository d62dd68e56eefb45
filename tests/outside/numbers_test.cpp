// Numbers written outside the program: read whole, in decimal, within their range, or refused.
#include "outside/numbers.h"

#include <gtest/gtest.h>

namespace {

// Checks the number and port readers against text that must be taken whole or refused. The table
// shares one range, 0 to 65535, and a flag that admits a fraction, so "2.5" appears twice with
// opposite results. The port test then covers the zero rule and the refusal texts.
TEST(ReadNumber, TakesPlainDecimalsWithinTheRangeOnly) {
  const struct {
    const char* text;
    bool fraction;
    bool read;
    double value;
  } cases[] = {
      {"0", false, true, 0},      {"65535", false, true, 65535},
      {"0042", false, true, 42},  {"2.5", true, true, 2.5},
      {"2.5", false, false, 0},   {"65536", false, false, 0},       // not taken modulo 65536
      {"99999", false, false, 0}, {"4294967377", false, false, 0},  // nor modulo 2^32
      {"", false, false, 0},      {"-1", false, false, 0},
      {"+80", false, false, 0},   {" 80", false, false, 0},
      {"80 ", false, false, 0},   {"0x50", false, false, 0},
      {"1e3", true, false, 0},    {"2.", true, false, 0},
      {".5", true, false, 0},     {"inf", true, false, 0},
      {"nan", true, false, 0},    {"8O", false, false, 0},
  };
  for (const auto& c : cases) {
    // No row expects -1, so a reader that returned true for "0" without storing the value would
    // fail the comparison below.
    double value = -1;
    EXPECT_EQ(outside::read_number(c.text, 0, 65535, c.fraction, &value), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ReadPort, ZeroOnlyWhereAnyPortWillDo) {
  // Starts at neither 0 nor 5555, so the first check proves that port 0 was stored.
  unsigned port = 7;
  std::string why;
  EXPECT_TRUE(outside::read_port("0", true, &port, &why));
  EXPECT_EQ(port, 0u);
  EXPECT_FALSE(outside::read_port("0", false, &port, &why));
  EXPECT_EQ(why, "'0' is not a port (1 to 65535)");
  EXPECT_FALSE(outside::read_port("65536", true, &port, &why));
  EXPECT_EQ(why, "'65536' is not a port (0 to 65535, 0: any free one)");
  EXPECT_TRUE(outside::read_port("5555", false, &port, &why));
  EXPECT_EQ(port, 5555u);
}

}  // namespace
