// The threads that keep the machine's time on real time: raised to a real-time priority where
// the process may, and never left to spin. Only what happened is checked, never how long.
#include "realtime/priority.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pc/host/cpu/cpu.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

// The calling thread's policy, without the flag that keeps it from children.
int policy() {
  return sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
}

std::atomic<bool> spin{false};
std::atomic<bool> spun{false};
std::atomic<int> policy_after{-1};

// A device thread gone wrong: it runs on after its work without ever blocking, until its
// priority is taken from it (or a guard of a minute, so that a failure ends).
void spin_on_the_device_thread() {
  if (!spin.exchange(false))
    return;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (policy() == SCHED_FIFO && std::chrono::steady_clock::now() < give_up) {
  }
  policy_after = policy();
  spun = true;
}

TEST(TimeThreads, ASpinningDeviceThreadIsPutBackToNormalPriority) {
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked, true});
  std::string report = pc_time_report();
  if (report.find("SCHED_FIFO") == std::string::npos)
    GTEST_SKIP() << "no real-time priority for this process: " << report;
  EXPECT_FALSE(realtime::time_threads_bounded());

  spun = false;  // from a run before, under --gtest_repeat
  policy_after = -1;
  spin = true;
  pc::host::cpu().set_after_run(&spin_on_the_device_thread);
  // A character to send gives the device thread a deadline, and so a run.
  pc_bios_serial_init(0, 0xE3);
  pc_outp(0x3F8, 0x55);
  while (!spun)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pc::host::cpu().set_after_run(nullptr);

  EXPECT_EQ(policy_after, SCHED_OTHER) << "the run bound put the device thread back";
  EXPECT_TRUE(realtime::time_threads_bounded());
  EXPECT_NE(policy(), SCHED_FIFO) << "and the processor with it";
  // The machine goes on at normal priority: the tick still comes.
  std::uint32_t ticks = pc::testing::ticks();
  while (pc::testing::ticks() == ticks)
    pc_idle();
  pc::testing::boot();
}

TEST(TimeThreads, ReportSaysHowTimeIsKept) {
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked, true});
  std::string report = pc_time_report();
  EXPECT_EQ(report.rfind("real time, the processor and device threads at ", 0), 0u) << report;
  bool fifo = report.find("SCHED_FIFO") != std::string::npos;
  EXPECT_EQ(policy() == SCHED_FIFO, fifo) << report;
  struct rlimit r = {};
  getrlimit(RLIMIT_RTPRIO, &r);
  if (fifo && r.rlim_cur == 0) {
    const char* granted = geteuid() == 0 ? "(as root)" : "(by CAP_SYS_NICE)";
    EXPECT_NE(report.find(granted), std::string::npos) << "says what granted it: " << report;
  }
  pc::testing::boot();
  EXPECT_EQ(pc_time_report(), nullptr) << "virtual time: nothing to say";
  EXPECT_NE(policy(), SCHED_FIFO) << "the priority is for the run only";
}

}  // namespace
