// A trace file that fails while the program runs: the program goes on untraced, and the
// waveform's changes do not pile up in memory meanwhile.
#include "pc/host/process/line_traces.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "pc/machine/machine.h"

namespace {

using pc::machine::Nanos;

constexpr std::uint16_t kBase = 0x3F8, kLcr = kBase + 3;
constexpr Nanos kChar = (11 * 1000000000LL + 4800) / 9600;

struct ManualClock final : pc::machine::Clock {
  Nanos t = 0;
  Nanos now() const override { return t; }
};

// Sends 0x55 (ten edges at 8O1) back to back for as long as it is asked.
class Chatter final : public pc::machine::LinePeer {
 public:
  void attach(pc::machine::LineHost* host) override { host_ = host; }
  void on_byte(Nanos, std::uint8_t) override {}
  void on_break(Nanos, bool) override {}
  Nanos next_event() const override { return next_; }
  void on_time(Nanos t) override {
    for (; next_ <= t; next_ += kChar)
      host_->receive(0x55, 0);
  }

 private:
  pc::machine::LineHost* host_ = nullptr;
  Nanos next_ = kChar;
};

std::size_t heap_in_use() {
  return mallinfo2().uordblks;
}

TEST(LineTraces, AFailedFileKeepsNoChangesOfABusyLine) {
  if (access("/dev/full", W_OK) != 0)
    GTEST_SKIP() << "no /dev/full to fail on";
  ASSERT_EQ(setenv("QUARN_COM1_TRACE", "/dev/full", 1), 0);
  Chatter chatter;
  pc::machine::LinePeer* plugged = nullptr;
  std::string error;
  ASSERT_TRUE(pc::host::plug_trace(1, &chatter, &plugged, &error)) << error;
  unsetenv("QUARN_COM1_TRACE");

  ManualClock clock;
  pc::machine::MachineSetup setup;
  setup.com[0] = plugged;
  pc::machine::Machine machine(clock, setup);
  machine.outp(kLcr, 0x80);
  machine.outp(kBase, 12);
  machine.outp(kLcr, 0x0B);  // 9600 8O1
  machine.deliver();
  auto run_to = [&](Nanos end) {
    for (Nanos t = clock.t; t < end; t += 1000000) {
      clock.t = t;
      machine.run_due(t);
      pc::host::write_traces();
    }
  };
  constexpr Nanos kMinute = 60 * 1000000000LL;
  run_to(kMinute);  // the file has failed by now
  std::size_t before = heap_in_use();
  if (before == 0)
    GTEST_SKIP() << "this allocator does not tell what it holds";
  run_to(6 * kMinute);  // about 260000 characters, 2.6 million changes
  std::size_t after = heap_in_use();
  EXPECT_LT(after, before + 1024 * 1024) << "the changes of five minutes were kept";
  pc::host::finish_traces();
}

// A trace read through a pipe whose reader goes away: the write fails and says so once, and
// the program is not ended by SIGPIPE.
TEST(LineTraces, AReaderThatGoesAwayEndsTheTraceNotTheProgram) {
  char dir[] = "/tmp/quarn_trace_pipe_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string fifo = std::string(dir) + "/com2.vcd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // so that the trace opens at once
  ASSERT_GE(reader, 0);
  ASSERT_EQ(setenv("QUARN_COM2_TRACE", fifo.c_str(), 1), 0);
  pc::machine::LinePeer* plugged = nullptr;
  std::string error;
  ASSERT_TRUE(pc::host::plug_trace(2, nullptr, &plugged, &error)) << error;
  unsetenv("QUARN_COM2_TRACE");
  close(reader);

  ManualClock clock;
  pc::machine::MachineSetup setup;
  setup.com[1] = plugged;
  pc::machine::Machine machine(clock, setup);
  clock.t = 1000000;
  testing::internal::CaptureStderr();
  pc::host::finish_traces();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QUARN_COM2_TRACE: cannot write '" + fifo + "': Broken pipe; the trace ends here\n");
  unlink(fifo.c_str());
  rmdir(dir);
}

// The header's declarations in the order a VCD reader expects, the first of them the date the
// trace was made.
TEST(LineTraces, TheHeaderDeclaresTheWiresAndTheDate) {
  char path[] = "/tmp/quarn_trace_header_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(setenv("QUARN_COM1_TRACE", path, 1), 0);
  std::time_t before = std::time(nullptr);
  pc::machine::LinePeer* plugged = nullptr;
  std::string error;
  ASSERT_TRUE(pc::host::plug_trace(1, nullptr, &plugged, &error)) << error;
  std::time_t after = std::time(nullptr);
  unsetenv("QUARN_COM1_TRACE");
  pc::host::finish_traces();
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  unlink(path);
  const std::vector<std::string> declarations = {
      "$version QUARN machine line trace $end",
      "$timescale 1 us $end",
      "$scope module COM1 $end",
      "$var wire 1 ! tx $end",
      "$var wire 1 \" rx $end",
      "$upscope $end",
      "$enddefinitions $end",
      "#0",
  };
  ASSERT_GT(lines.size(), declarations.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + declarations.size()),
            declarations);
  std::tm utc = {};
  const char* rest = strptime(lines[0].c_str(), "$date %Y-%m-%d %H:%M:%S UTC $end", &utc);
  ASSERT_TRUE(rest && *rest == '\0') << lines[0];
  std::time_t made = timegm(&utc);
  EXPECT_GE(made, before);
  EXPECT_LE(made, after);
}

}  // namespace
