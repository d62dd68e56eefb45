// The machine's setup from the environment, stop requests and every way out of the program.
// Each case runs in a child process, as the program would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pc/host/cpu/cpu.h"
#include "pc/host/process/stop.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

// Starts the child as the program starts: no machine yet, the setup in the environment.
void fresh_program(const char* com1, const char* clock) {
  // With no processor installed, the next pc call has to build the machine from the environment,
  // so the variables below must be set before that call.
  pc::host::install_cpu(nullptr);
  // Cleared so that a value in the test runner's own environment cannot reach the child.
  unsetenv("QUARN_COM2");
  if (com1)
    setenv("QUARN_COM1", com1, 1);
  else
    unsetenv("QUARN_COM1");
  if (clock)
    setenv("QUARN_CLOCK", clock, 1);
  else
    unsetenv("QUARN_CLOCK");
}

std::string temp_path(const char* tag) {
  std::string path = ::testing::TempDir() + "quarn_" + tag + "_" + std::to_string(getpid()) + "_" +
                     std::to_string(std::rand()) + ".txt";
  // A file left under this name would make exists() succeed without the child writing anything.
  std::remove(path.c_str());
  return path;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(EnvironmentDeathTest, RefusedSetupsSayWhyAndExitWithOne) {
  // pc_inp(0x21) serves as the first pc call, which reads the setup and fails. The pattern is
  // anchored at both ends, so the message must be the whole of stderr.
  EXPECT_EXIT(
      {
        fresh_program("sensor:no-such-scenario", "virtual");
        pc_inp(0x21);
      },
      ::testing::ExitedWithCode(1),
      "^QUARN_COM1: unknown sensor scenario 'no-such-scenario' \\(known: [^\n]+\\)\n$");
  EXPECT_EXIT(
      {
        fresh_program("sensor", "sundial");
        pc_inp(0x21);
      },
      ::testing::ExitedWithCode(1),
      "^QUARN_CLOCK: unknown clock 'sundial' \\(known: real, virtual\\)\n$");
}

TEST(EnvironmentDeathTest, SensorRecordIsWrittenOnEveryWayOut) {
  struct Way {
    const char* name;
    void (*leave)();
    int code;
  } ways[] = {
      {"exit", [] { std::exit(0); }, 0},
      {"pc_exit", [] { pc_exit(3); }, 3},
      {"stop",
       [] {
         // The request alone ends nothing; the pc_inp after it acts on it.
         pc::testing::request_stop(2);
         pc_inp(0x21);
       },
       2},
  };
  for (const Way& way : ways) {
    std::string path = temp_path(way.name);
    EXPECT_EXIT(
        {
          fresh_program("sensor", "virtual");
          setenv("QUARN_COM1_RECORD", path.c_str(), 1);
          pc_inp(0x21);
          way.leave();
        },
        ::testing::ExitedWithCode(way.code), "")
        << way.name;
    EXPECT_TRUE(exists(path)) << way.name;
    std::remove(path.c_str());
  }
}

int16_t handler_code;
void returning_handler(int16_t code) {
  handler_code = code;
}
// Adds 10 so that the exit code tells who ended the program: stop code 2 gives 12 here, while the
// machine's own exit would give 2.
void exiting_handler(int16_t code) {
  pc_exit(static_cast<int16_t>(10 + code));
}

TEST(StopDeathTest, HandlerRunsAtTheNextCallAndTheCodeEndsTheProgram) {
  EXPECT_EXIT(
      {
        pc::testing::boot();
        pc_set_stop_handler(returning_handler);
        handler_code = 0;
        pc::testing::request_stop(1);
        if (handler_code != 0)
          std::exit(50);  // not before a pc call
        pc_inp(0x21);
        std::exit(51);  // the handler returned: the machine must have ended the program
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        pc::testing::boot();
        pc_set_stop_handler(exiting_handler);
        pc::testing::request_stop(2);
        pc_idle();
      },
      ::testing::ExitedWithCode(12), "");
}

// The pipe's write end stays open in the child, so pc_getche finds neither a key nor the end of
// input and blocks until the signal. Codes 60 and 61 stand apart from the expected 1 and 2: no
// pipe, or a key read that returned.
TEST(StopDeathTest, SignalsEndABlockedKeyRead) {
  struct Case {
    int signal_number;
    int code;
  } cases[] = {{SIGINT, 2}, {SIGTERM, 1}, {SIGHUP, 1}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          pc::testing::boot();
          pc::host::install_stop_signals();
          int fds[2];
          if (pipe(fds) != 0)
            std::exit(60);
          pc::testing::set_console(fds[0], stdout);  // no key will ever come
          std::thread([&] {
            // Gives the main thread time to reach the blocking read, so that the signal has a wait
            // to interrupt.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            kill(getpid(), c.signal_number);
          }).detach();
          pc_getche();
          std::exit(61);
        },
        ::testing::ExitedWithCode(c.code), "")
        << "signal " << c.signal_number;
  }
}

// The loop has no exit of its own, so the child ends with code 2 only if pc_idle acts on the
// signal.
TEST(StopDeathTest, SignalEndsAnIdleLoopOnRealTime) {
  EXPECT_EXIT(
      {
        pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked, true});
        pc::host::install_stop_signals();
        std::thread([] {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          kill(getpid(), SIGINT);
        }).detach();
        for (;;)
          pc_idle();
      },
      ::testing::ExitedWithCode(2), "");
}

// By default stdio holds back output to a pipe until a block is full, so the dot gets through only
// if buffering was turned off before the printf.
TEST(Stdout, IsUnbufferedFromTheStart) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::printf(".");
    _exit(0);  // no flush on the way out: the dot must already be written
  }
  // With the parent's copy of the write end closed, read returns 0 if the child wrote nothing,
  // where it would otherwise wait for ever.
  close(fds[1]);
  char buf[8] = {};
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(buf[0], '.');
}

}  // namespace
