// pc/dos on its own in DOSBox: the C library and program start, the interrupt entry stubs
// with chaining and nesting, the console break.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/dosbox_run.h"

namespace {

using test_support::DosResult;
using test_support::run_in_dosbox;

std::string check_program(const std::string& name) {
  return std::string(QUARN_DOS_BUILD) + "/tests/dos/programs/" + name;
}

TEST(DosMachine, CLibraryFormatsConsoleTextAndArguments) {
  DosResult r = run_in_dosbox({check_program("LIBCHECK.EXE"), "-c2 ~d  x", "", "", 1});
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(r.output,
            "line one\r\nline two\r\na\r\nputs\r\ndots...\r\n[-c2][~d][x]\r\n"
            "argv[0] C:\\LIBCHECK.EXE\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(DosMachine, InterruptStubsKeepStateChainAndNest) {
  DosResult r = run_in_dosbox({check_program("ISRCHECK.EXE"), "", "", "", 1});
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(r.output,
            "PASS registers kept across a routine\r\n"
            "PASS body runs on its own stack in the program's segment\r\n"
            "PASS chain target entered with the interrupted state and frame, interrupts off\r\n"
            "PASS chain target returns to the interrupted code\r\n"
            "PASS chaining to no routine returns\r\n"
            "PASS registers kept when chaining to no routine\r\n"
            "PASS flags word carries the interrupt flag\r\n"
            "PASS idle returns with the interrupt flag as on entry\r\n"
            "PASS vector set and read back\r\n"
            "PASS tick routine chains to the routine it replaced\r\n"
            "PASS a routine is interrupted by another on its own stack\r\n"
            "PASS registers kept across nested routines\r\n"
            "DONE\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

// 'b' raises the console break: ignored while no stop handler is set ('h' sets one), then
// the handler gives the tick back and the program ends with 2. Keys are echoed as typed.
TEST(DosMachine, ConsoleBreakIgnoredWithoutHandlerOrderlyStopWithOne) {
  DosResult r = run_in_dosbox({check_program("BRKCHECK.EXE"), "", "ab\nhbq", "", 1});
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(r.output,
            "a key 97\r\nb key 98\r\n\n key 10\r\nh key 104\r\nb key 98\r\n"
            "\r\nstop 2, tick given back: yes\r\n");
  EXPECT_EQ(r.exit_code, 2);
}

// Past the end of a redirected input the console answers ESC, without an echo.
TEST(DosMachine, ConsoleAnswersEscOnceRedirectedInputRunsOut) {
  DosResult r = run_in_dosbox({check_program("BRKCHECK.EXE"), "", "x", "", 1});
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(r.output, "x key 120\r\n key 27\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

// A function or arrow key comes from DOS as 0 and then its scan code: one key press, so the
// scan code (here 3Bh, F1, which reads as ';') never answers the next prompt.
TEST(DosMachine, AnExtendedKeyIsOneKeyPress) {
  DosResult r = run_in_dosbox({check_program("BRKCHECK.EXE"), "", std::string("\0;x", 3), "", 1});
  ASSERT_TRUE(r.ran) << r.error;
  EXPECT_EQ(r.output, " key 0\r\nx key 120\r\n key 27\r\n");
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
