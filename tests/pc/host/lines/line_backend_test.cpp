// The TCP and tty lines in the machine on real time, driven at register level: what reaches
// the far end, and what the UART receives from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "line_codecs/nullmodem.h"
#include "loopback_listener.h"
#include "pc/host/cpu/cpu.h"
#include "pc/host/lines/kept_while_away.h"
#include "pc/host/lines/linux/rfc2217_line.h"
#include "pc/host/lines/linux/socket_line.h"
#include "pc/host/lines/linux/tcp_line.h"
#include "pc/host/lines/linux/tty_line.h"
#include "pc/pc.h"
#include "pc/testing/testing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kData = 0x3F8, kLcr = 0x3FB, kMcr = 0x3FC, kLsr = 0x3FD;
constexpr int kGuardMs = 20000;

// The driver's set-up of 9600 baud, 8 data bits, odd parity, 1 stop bit.
void program_9600_8o1() {
  pc_outp(kLcr, 0x80);
  pc_outp(kData, 12);
  pc_outp(kData + 1, 0);
  pc_outp(kLcr, 0x0B);
}

void send_and_drain(std::uint8_t byte) {
  pc_outp(kData, byte);
  for (int i = 0; i < kGuardMs && !(pc_inp(kLsr) & 0x40); ++i)
    usleep(1000);
}

Bytes read_bytes(int fd, std::size_t n) {
  Bytes got;
  struct pollfd p = {fd, POLLIN, 0};
  while (got.size() < n && poll(&p, 1, kGuardMs) > 0) {
    std::uint8_t buf[256];
    ssize_t k = read(fd, buf, sizeof buf);
    if (k <= 0)
      break;
    got.insert(got.end(), buf, buf + k);
  }
  return got;
}

struct Received {
  std::uint8_t byte;
  std::uint8_t lsr;  // its error bits: PE 0x04, FE 0x08, BI 0x10; OE 0x02
};

// Reads `n` characters from the UART, one look every `period_us`, slower than they come over
// the line: a host that is late to serve the receiver.
std::vector<Received> receive_slowly(std::size_t n, int period_us = 3000) {
  std::vector<Received> got;
  for (int i = 0; got.size() < n && i < kGuardMs * 1000 / period_us; ++i) {
    std::uint8_t lsr = pc_inp(kLsr);
    if (lsr & 0x01)
      got.push_back({pc_inp(kData), static_cast<std::uint8_t>(lsr & 0x1E)});
    usleep(static_cast<useconds_t>(period_us));
  }
  return got;
}

// Boots the machine on real time with `line` on COM1, opens it as the program's first access
// would, and takes its connection on `listener`: the far end goes to *far.
void boot_and_connect(pc::host::DeviceLine& line, std::uint8_t imr, int listener, int* far) {
  pc::testing::boot({&line, nullptr, imr, true});
  std::string error;
  bool opened = false;
  pc::testing::inspect(
      [&](pc::machine::Machine&) { opened = line.open_at_first_access(false, &error); });
  ASSERT_TRUE(opened) << error;
  *far = accept_within(listener);
  ASSERT_GE(*far, 0);
}

TEST(TcpLine, LineStateAndDataBothWays) {
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(1, &listener, &port));
  std::string where = "127.0.0.1:" + std::to_string(port);

  pc::host::TcpLine line("QUARN_COM1", where);
  int far = -1;
  ASSERT_NO_FATAL_FAILURE(boot_and_connect(line, pc::testing::kImrMasked, listener, &far));

  program_9600_8o1();
  pc_outp(kMcr, 0x03);  // DTR and RTS
  send_and_drain(0x41);
  send_and_drain(0xFF);
  pc_outp(kLcr, 0x4B);  // break on
  pc_outp(kLcr, 0x0B);
  pc_outp(kMcr, 0x01);  // RTS off
  // The line state at connect (all off), then every change, in order with the data.
  Bytes want = {0xFF, 0x00, 0xFF, 0x03, 0x41, 0xFF, 0xFF, 0xFF, 0x07, 0xFF, 0x03, 0xFF, 0x02};
  EXPECT_EQ(read_bytes(far, want.size()), want);

  // Data, a doubled 0xFF, line state alone, a break held over two messages, a run of data.
  Bytes from_far = {0x10, 0xFF, 0xFF, 0xFF, 0x03, 0xFF, 0x07, 0xFF, 0x06, 0xFF, 0x03};
  for (int i = 0; i < 40; ++i)
    from_far.push_back(static_cast<std::uint8_t>(0x20 + i));
  ASSERT_EQ(write(far, from_far.data(), from_far.size()), static_cast<ssize_t>(from_far.size()));
  std::vector<Received> got = receive_slowly(43);
  ASSERT_EQ(got.size(), 43u);
  EXPECT_EQ(got[0].byte, 0x10);
  EXPECT_EQ(got[1].byte, 0xFF);
  EXPECT_EQ(got[2].byte, 0x00);
  EXPECT_EQ(got[2].lsr, 0x18) << "a break: BI and FE";
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(got[3 + i].byte, 0x20 + i);
    EXPECT_EQ(got[3 + i].lsr, 0) << "no overrun though the host read slowly, #" << i;
  }
  pc::host::install_cpu(nullptr);
  close(far);
  close(listener);
}

TEST(TtyLine, RawFormatFromTheDriverDataAndSettingsGivenBack) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  std::string slave = ptsname(master);
  struct termios before;
  ASSERT_EQ(tcgetattr(master, &before), 0);  // a pty master reports its slave's settings

  {
    pc::host::TtyLine line("QUARN_COM1", slave);
    pc::testing::boot({&line, nullptr, pc::testing::kImrMasked, true});
    std::string error;
    bool opened = false;
    pc::testing::inspect(
        [&](pc::machine::Machine&) { opened = line.open_at_first_access(false, &error); });
    ASSERT_TRUE(opened) << error;
    program_9600_8o1();
    // The format reaches the device on the device thread. A pty keeps 8 data bits and no
    // parity whatever it is asked, so parity is not looked at here.
    struct termios now;
    for (int i = 0; i < kGuardMs; ++i) {
      tcgetattr(master, &now);
      if (cfgetospeed(&now) == B9600)
        break;
      usleep(1000);
    }
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B9600));
    EXPECT_EQ(now.c_cflag & (CSIZE | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(now.c_cflag & CLOCAL);
    EXPECT_EQ(now.c_iflag, static_cast<tcflag_t>(INPCK | PARMRK));
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);

    send_and_drain(0xFF);
    send_and_drain(0x10);
    EXPECT_EQ(read_bytes(master, 2), (Bytes{0xFF, 0x10}));
    const std::uint8_t from_far[] = {0xFF, 0x00, 0x41};
    ASSERT_EQ(write(master, from_far, sizeof from_far), 3);
    // Later than the machine lets a peer's character wait (20 ms): a device line still waits
    // for the receiver, and never overruns it.
    std::vector<Received> got = receive_slowly(3, 40000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].byte, 0xFF);
    EXPECT_EQ(got[1].byte, 0x00);
    EXPECT_EQ(got[2].byte, 0x41);
    for (const Received& r : got)
      EXPECT_EQ(r.lsr, 0);
    pc::host::install_cpu(nullptr);
  }
  struct termios after;
  ASSERT_EQ(tcgetattr(master, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(master);
}

// A line host of the test's own: the clock is the test's, the UART takes every character.
struct TestHost final : pc::machine::LineHost {
  pc::machine::Nanos t = 0;
  pc::machine::LineFormat f;
  pc::machine::Nanos now() const override { return t; }
  void receive(std::uint8_t, std::uint8_t) override {}
  bool receiver_ready() const override { return true; }
  pc::machine::LineFormat format() const override { return f; }
  void reschedule() override {}
};

constexpr pc::machine::Nanos kSecond = 1000000000;

short wait_ready(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  return poll(&p, 1, kGuardMs) > 0 ? p.revents : 0;
}

// The device thread keeps the machine's clock, so a reconnect must not wait for the far end:
// the connect goes on in the background, and the line comes back when it completes.
TEST(TcpLine, AReconnectGoesOnInTheBackground) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);  // room for one connection waiting to be accepted
  getsockname(listener, reinterpret_cast<struct sockaddr*>(&a), &len);

  TestHost host;
  pc::host::TcpLine line("QUARN_COM1", "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
  line.attach(&host);
  std::string error;
  ASSERT_TRUE(line.open_at_first_access(false, &error)) << error;
  close(accept_within(listener));  // the far end hangs up
  testing::internal::CaptureStderr();
  line.on_ready(host.t, wait_ready(line.poll_fd(), POLLIN));
  ASSERT_EQ(line.poll_fd(), -1) << "lost";

  // A connection waits in the listener's queue, which is full now: a new connect gets no
  // answer until the queue has room again.
  int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  host.t += 2 * kSecond;
  line.on_byte(host.t, 0x41);
  ASSERT_GE(line.poll_fd(), 0) << "the reconnect waited for its answer";
  EXPECT_EQ(line.poll_events(), POLLOUT) << "connecting in the background";

  close(accept_within(listener));
  close(filler);
  line.on_ready(host.t, wait_ready(line.poll_fd(), POLLOUT));
  int far = accept_within(listener);
  ASSERT_GE(far, 0);
  EXPECT_EQ(read_bytes(far, 3), (Bytes{0xFF, 0x00, 0x41}))
      << "the line state first on the new line, then what was sent while it connected";
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("QUARN_COM1: tcp:127.0.0.1:"), std::string::npos) << said;
  EXPECT_NE(said.find(" is back\n"), std::string::npos) << said;
  close(far);
  close(listener);
}

// What `fd` sends until it has been quiet for a while.
Bytes read_until_quiet(int fd) {
  Bytes got;
  struct pollfd p = {fd, POLLIN, 0};
  std::uint8_t buf[256];
  ssize_t k;
  while (poll(&p, 1, 300) > 0 && (k = read(fd, buf, sizeof buf)) > 0)
    got.insert(got.end(), buf, buf + k);
  return got;
}

bool contains(const Bytes& all, const Bytes& part) {
  return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

// Serves a reconnecting line until it has gone quiet: its connect, and the answer to a
// greeting it waits for before it sends what waited.
void come_back(pc::host::DeviceLine& line, pc::machine::Nanos t) {
  for (int i = 0; i < 100 && line.poll_fd() >= 0; ++i) {
    struct pollfd p = {line.poll_fd(), line.poll_events(), 0};
    if (p.events == 0 || poll(&p, 1, 200) <= 0)
      return;
    line.on_ready(t, p.revents);
  }
}

struct Comeback {
  const char* name;
  bool rfc2217;
  Bytes answer;              // what the far end says at once on each connection
  std::vector<Bytes> state;  // DTR and RTS on, break held, as the line carries them; the
                             // break held last
};

void PrintTo(const Comeback& c, std::ostream* os) {
  *os << c.name;
}

// The case's line on a loopback listener, its first connection taken; then the far end hangs
// up and the line comes back on a new connection.
class LineStateAfterAReconnect : public ::testing::TestWithParam<Comeback> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(listen_on_loopback(2, &listener, &port));
    std::string where = "127.0.0.1:" + std::to_string(port);
    if (GetParam().rfc2217)
      line = std::make_unique<pc::host::Rfc2217Line>("QUARN_COM1", where);
    else
      line = std::make_unique<pc::host::TcpLine>("QUARN_COM1", where);
    host.f = {9600, 8, 'N', 1};
    line->attach(&host);
    std::thread first([&] { far = take(); });
    std::string error;
    bool opened = line->open_at_first_access(false, &error);
    first.join();
    ASSERT_TRUE(opened) << error;
    ASSERT_GE(far, 0);
  }
  void TearDown() override {
    if (far >= 0)
      close(far);
    close(listener);
  }

  // The far end hangs up; what the line says from here on is captured.
  void hang_up() {
    testing::internal::CaptureStderr();
    close(far);
    far = -1;
    line->on_ready(host.t, wait_ready(line->poll_fd(), POLLIN));
    ASSERT_EQ(line->poll_fd(), -1) << "lost";
  }

  // Past the next try the line connects again: what reaches the new connection goes to
  // *after, and the line has said it is back.
  void come_back_to(Bytes* after) {
    host.t += 2 * kSecond;
    std::thread second([&] { far = take(); });
    line->on_time(host.t);
    come_back(*line, host.t);
    second.join();
    ASSERT_GE(far, 0);
    *after = read_until_quiet(far);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(" is back\n"), std::string::npos) << said;
  }

  int listener = -1, port = 0, far = -1;
  std::unique_ptr<pc::host::DeviceLine> line;
  TestHost host;

 private:
  int take() {
    const Bytes& answer = GetParam().answer;
    int c = accept_within(listener);
    if (c >= 0 && !answer.empty()) {
      EXPECT_EQ(write(c, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    }
    return c;
  }
};

// A far end that comes back knows nothing of the line: DTR, RTS and a break held when the
// line was lost go to it again on the new connection.
TEST_P(LineStateAfterAReconnect, IsSentAgain) {
  const Comeback& c = GetParam();
  line->on_modem(host.t, true, true);
  line->on_break(host.t, true);
  Bytes before = read_until_quiet(far);
  for (const Bytes& b : c.state)
    EXPECT_TRUE(contains(before, b)) << "on the first connection";

  ASSERT_NO_FATAL_FAILURE(hang_up());  // with the break held
  Bytes after;
  ASSERT_NO_FATAL_FAILURE(come_back_to(&after));
  for (const Bytes& b : c.state)
    EXPECT_TRUE(contains(after, b)) << "on the new connection";
}

// What the program sends while the line is away waits for it, and so does a break it sets
// after that: on the new connection the far end sees the characters first and the break
// behind them, never the break overtaking them.
TEST_P(LineStateAfterAReconnect, ABreakSetMeanwhileStaysBehindTheCharactersBeforeIt) {
  const Comeback& c = GetParam();
  line->on_modem(host.t, true, true);
  read_until_quiet(far);

  ASSERT_NO_FATAL_FAILURE(hang_up());
  // Within the second before the next try: both wait for the line.
  line->on_byte(host.t, 0x41);
  line->on_byte(host.t, 0x42);
  line->on_break(host.t, true);
  Bytes after;
  ASSERT_NO_FATAL_FAILURE(come_back_to(&after));
  const Bytes data = {0x41, 0x42}, break_on = c.state.back();
  auto at = [&](const Bytes& part) {
    return std::search(after.begin(), after.end(), part.begin(), part.end()) - after.begin();
  };
  ASSERT_TRUE(contains(after, data));
  ASSERT_TRUE(contains(after, break_on));
  EXPECT_LT(at(data), at(break_on)) << "the break overtook the characters sent before it";
}

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240;

INSTANTIATE_TEST_SUITE_P(
    NetLines, LineStateAfterAReconnect,
    ::testing::Values(Comeback{"tcp", false, {}, {{0xFF, 0x07}}},
                      // DO COM-PORT-OPTION; SET-CONTROL DTR on, RTS on, break on.
                      Comeback{"rfc2217",
                               true,
                               {kIac, 253, 44},
                               {{kIac, kSb, 44, 5, 8, kIac, kSe},
                                {kIac, kSb, 44, 5, 11, kIac, kSe},
                                {kIac, kSb, 44, 5, 5, kIac, kSe}}}),
    [](const ::testing::TestParamInfo<Comeback>& i) { return i.param.name; });

// A far end that hangs up again while what waited for the line is being replayed to it: what
// the line's socket had not accepted yet waits for the next connection, which gets it in
// order, the break set meanwhile in its place. (What the socket had accepted is gone with
// that connection.)
TEST(TcpLine, WhatASecondLossLeftUnsentGoesToTheNextConnection) {
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(2, &listener, &port));
  // A small window, so that the replay cannot leave at once.
  int small = 4096;
  setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  TestHost host;
  host.f = {9600, 8, 'N', 1};
  pc::host::TcpLine line("QUARN_COM1", "127.0.0.1:" + std::to_string(port));
  line.attach(&host);
  int far = -1;
  std::thread first([&] { far = accept_within(listener); });
  std::string error;
  bool opened = line.open_at_first_access(false, &error);
  first.join();
  ASSERT_TRUE(opened) << error;
  ASSERT_GE(far, 0);
  line.on_modem(host.t, true, true);
  read_until_quiet(far);

  testing::internal::CaptureStderr();
  close(far);
  line.on_ready(host.t, wait_ready(line.poll_fd(), POLLIN));
  ASSERT_EQ(line.poll_fd(), -1) << "lost";
  constexpr std::size_t kSent = 60000, kBreakOn = 40000, kBreakOff = 40010;
  auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i % 251); };
  for (std::size_t i = 0; i < kSent; ++i) {
    if (i == kBreakOn || i == kBreakOff)
      line.on_break(host.t, i == kBreakOn);
    line.on_byte(host.t, pattern(i));
  }

  // The second connection takes a little of the replay and hangs up with the rest unread.
  host.t += 2 * kSecond;
  line.on_time(host.t);
  ASSERT_EQ(line.poll_events(), POLLOUT) << "connecting in the background";
  setsockopt(line.poll_fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  far = accept_within(listener);
  ASSERT_GE(far, 0);
  line.on_ready(host.t, wait_ready(line.poll_fd(), POLLOUT));
  ASSERT_TRUE(line.poll_events() & POLLOUT) << "the replay left at once; nothing to show";
  std::size_t read_before = read_bytes(far, 1000).size();
  ASSERT_GE(read_before, 1000u);
  struct linger reset = {1, 0};
  setsockopt(far, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(far);
  for (int i = 0; i < 100 && line.poll_fd() >= 0; ++i)
    line.on_ready(host.t, wait_ready(line.poll_fd(), POLLIN | POLLOUT));
  ASSERT_EQ(line.poll_fd(), -1) << "lost again";

  // The third takes everything.
  host.t += 2 * kSecond;
  line.on_time(host.t);
  far = accept_within(listener);
  ASSERT_GE(far, 0);
  std::thread pump([&] {
    for (int i = 0; i < 10000 && line.poll_fd() >= 0 && (line.poll_events() & POLLOUT); ++i)
      line.on_ready(host.t, wait_ready(line.poll_fd(), POLLOUT));
  });
  Bytes after = read_until_quiet(far);
  pump.join();
  std::string said = testing::internal::GetCapturedStderr();

  // The characters and where each change of state came among them.
  Bytes data;
  std::vector<std::pair<std::size_t, std::uint8_t>> states;
  line_codecs::NullmodemDecoder decoder;
  for (std::uint8_t b : after) {
    line_codecs::Event e = decoder.feed(b);
    if (e.kind == line_codecs::Event::kData)
      data.push_back(e.value);
    else if (e.kind == line_codecs::Event::kState)
      states.push_back({data.size(), e.value});
  }
  ASSERT_FALSE(data.empty()) << "what waited was dropped at the second loss";
  // Its line state pair, then characters.
  ASSERT_LE(data.size(), kSent - (read_before - 2)) << "what the second far end read came again";
  std::size_t from = kSent - data.size();
  ASSERT_LT(from, kBreakOn) << "more was lost with the second connection than its buffers hold";
  for (std::size_t i = 0; i < data.size(); ++i)
    ASSERT_EQ(data[i], pattern(from + i)) << "at " << from + i;
  const std::uint8_t ready = line_codecs::kNullmodemDtr | line_codecs::kNullmodemRts;
  const std::vector<std::pair<std::size_t, std::uint8_t>> expected = {
      {0, ready},
      {kBreakOn - from, ready | line_codecs::kNullmodemBreak},
      {kBreakOff - from, ready}};
  EXPECT_EQ(states, expected);
  std::size_t backs = 0, losses = 0;
  for (std::size_t at = 0; (at = said.find(" is back\n", at)) != std::string::npos; ++at)
    ++backs;
  for (std::size_t at = 0; (at = said.find(" went away", at)) != std::string::npos; ++at)
    ++losses;
  EXPECT_EQ(backs, 2u) << said;
  EXPECT_EQ(losses, 2u) << said;
  EXPECT_EQ(said.find(pc::host::KeptWhileAway::kOverflowWords), std::string::npos) << said;
  close(far);
  close(listener);
}

// A device that takes no output is stuck: once 64 KiB wait for it, the line counts as lost
// and says so, instead of dropping what the program sends without a word.
TEST(TtyLine, OutputThatCannotLeaveIsALostLine) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string path = ttyname(slave);
  close(slave);
  TestHost host;
  host.f = {9600, 8, 'N', 1};
  pc::host::TtyLine line("QUARN_COM1", path);
  line.attach(&host);
  std::string error;
  ASSERT_TRUE(line.open_at_first_access(false, &error)) << error;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 1000000 && line.poll_fd() >= 0; ++i)
    line.on_byte(host.t, static_cast<std::uint8_t>(i));  // the master side never reads
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.poll_fd(), -1);
  EXPECT_EQ(said, "\nQUARN_COM1: " + path +
                      " took no output while 64 KiB waited for it; characters were lost; trying "
                      "again once a second\n");
  close(master);
}

// Filled by the receive routine of the console test; nothing on the interrupt path allocates.
std::uint8_t routine_got[64];
std::atomic<int> routine_count{0};
PC_INTERRUPT_ROUTINE(receive_into_buffer) {
  while (pc_inp(kLsr) & 0x01) {
    std::uint8_t byte = pc_inp(kData);
    int n = routine_count.load();
    if (n < 64) {
      routine_got[n] = byte;
      routine_count.store(n + 1);
    }
  }
  pc_outp(0x20, 0x64);
}

// While the program waits for a key the processor reads the line itself, and the device thread
// takes it back when the wait ends: the characters that come during the wait and after it all
// reach the receive routine, in order.
TEST(SocketLine, CharactersDuringAndAfterAKeyWaitAllArrive) {
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(1, &listener, &port));
  pc::host::SocketLine line("QUARN_COM1", "127.0.0.1:" + std::to_string(port));
  int far = -1;
  ASSERT_NO_FATAL_FAILURE(boot_and_connect(line, pc::testing::kImrUnmasked, listener, &far));
  routine_count = 0;
  pc_set_vector(0x0C, PC_ISR_ADDRESS(receive_into_buffer));
  pc_bios_serial_init(0, 0xE3);  // 9600 8N1
  pc_outp(kData + 1, 0x01);      // receive interrupt
  pc_outp(kMcr, 0x08);           // OUT2: the UART's interrupt reaches the PIC

  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  std::FILE* echo = std::tmpfile();
  pc::testing::set_console(keys[0], echo);
  // Slower than the line's character time, so that every character meets the program
  // waiting; the key once the routine has them all and nothing more is going on.
  std::thread far_end([&] {
    for (std::uint8_t i = 0; i < 24; ++i) {
      ASSERT_EQ(write(far, &i, 1), 1);
      usleep(2000);
    }
    for (int i = 0; i < kGuardMs && routine_count < 24; ++i)
      usleep(1000);
    EXPECT_EQ(routine_count.load(), 24) << "taken while the program waited";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(keys[1], "y", 1), 1);
  });
  EXPECT_EQ(pc_getche(), 'y');
  far_end.join();
  // sleep_for sleeps on through the ticks that cut a usleep short on this thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::uint8_t after[12] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
  ASSERT_EQ(write(far, after, sizeof after), 12);
  for (int i = 0; i < kGuardMs && routine_count < 36; ++i)
    usleep(1000);

  ASSERT_EQ(routine_count.load(), 36);
  for (int i = 0; i < 36; ++i)
    EXPECT_EQ(routine_got[i], i) << "#" << i;
  pc::testing::set_console(STDIN_FILENO, stdout);
  pc::host::install_cpu(nullptr);
  std::fclose(echo);
  close(keys[0]);
  close(keys[1]);
  close(far);
  close(listener);
}

}  // namespace
