// The standalone sensor program on real time: forced over TCP in nullmodem framing, and on
// a pty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/fake_line.h"
#include "tests/support/files.h"
#include "tests/support/loader_run.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::Child;

using Bytes = std::vector<std::uint8_t>;

// A guard against a hang, not a measure of speed.
constexpr int kGiveUpMs = 20000;

// The command line of quarn-sensor with `args`.
std::vector<std::string> sensor_args(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test_support::sensor_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Reads from fd until `done` holds for what came, or the guard runs out.
Bytes read_until(int fd, const std::function<bool(const Bytes&)>& done) {
  Bytes got;
  struct pollfd p = {fd, POLLIN, 0};
  while (!done(got) && poll(&p, 1, kGiveUpMs) > 0) {
    std::uint8_t buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

std::vector<test_support::Packet> packets_of(const Bytes& raw) {
  std::vector<test_support::RxByte> rx;
  for (std::uint8_t b : raw)
    rx.push_back({0, b, 0});
  return test_support::decode(rx);
}

bool has_version_report(const Bytes& raw) {
  for (const auto& p : packets_of(raw)) {
    if (p.id == 0x45 && p.payload.size() == 10)
      return true;
  }
  return false;
}

// What a TCP line carries from the sensor, as data bytes and line-state messages.
struct Nullmodem {
  Bytes data;
  std::vector<std::pair<std::size_t, std::uint8_t>> states;  // (data bytes before it, bits)
};

Nullmodem split(const Bytes& raw) {
  Nullmodem n;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != 0xFF || i + 1 == raw.size()) {
      n.data.push_back(raw[i]);
    } else if (raw[++i] == 0xFF) {
      n.data.push_back(0xFF);
    } else {
      n.states.emplace_back(n.data.size(), raw[i]);
    }
  }
  return n;
}

// Starts the program on TCP, forces the sensor with one burst of breaks sent as FF 04 /
// FF 00 pairs, reads until the version report came, closes, and returns what was read.
Nullmodem force_over_tcp(const std::string& scenario, const std::string& record) {
  Child c(sensor_args({"--listen", "127.0.0.1:0", "--exit-after", "60", "--record", record,
                       "--scenario", scenario, "--clients", "1"}),
          {}, "", true);
  EXPECT_TRUE(c.started());
  int port = std::atoi(c.line().c_str());
  EXPECT_GT(port, 0);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::uint8_t on[2] = {0xFF, 0x04}, off[2] = {0xFF, 0x00};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(write(s, on, 2), 2);
    sleep_ms(55);
    EXPECT_EQ(write(s, off, 2), 2);
    sleep_ms(55);
  }
  Bytes raw = read_until(s, [](const Bytes& got) { return has_version_report(split(got).data); });
  close(s);
  EXPECT_EQ(c.finish(), 0);
  return split(raw);
}

std::string slurp(const std::string& path) {
  std::string text = test_support::read_file(path);
  std::remove(path.c_str());
  return text;
}

TEST(QuarnSensorProgram, ForcedOverTcpItReportsItsVersion) {
  std::string record = test_support::temp_path("tcp");
  Nullmodem got = force_over_tcp("default", record);
  EXPECT_TRUE(has_version_report(got.data));
  // Its own line state comes first: CTS and DSR on.
  ASSERT_FALSE(got.states.empty());
  EXPECT_EQ(got.states[0], (std::pair<std::size_t, std::uint8_t>(0, 0x03)));

  std::string text = slurp(record);
  auto bursts = test_support::parse_record(text, "burst");
  ASSERT_EQ(bursts.size(), 1u);
  EXPECT_EQ(bursts[0].field["pulses"], "5");
  EXPECT_EQ(bursts[0].field["forced"], "1");
  EXPECT_EQ(test_support::parse_record(text, "boot").size(), 1u);
}

TEST(QuarnSensorProgram, OverTcpSensorBreaksAreStateMessagesAndFFIsDoubled) {
  std::string record = test_support::temp_path("tcpbreak");
  Nullmodem brk = force_over_tcp("sensor-break", record);
  std::remove(record.c_str());
  // The break set and cleared just before the report, which follows it whole.
  ASSERT_GE(brk.states.size(), 3u);
  EXPECT_EQ(brk.states[1].second, 0x07);
  EXPECT_EQ(brk.states[2].second, 0x03);
  EXPECT_EQ(brk.states[1].first, brk.states[2].first);
  EXPECT_EQ(brk.data.size() - brk.states[1].first, 15u);

  // The over-long frame's payload holds a 0xFF, which must come through as one data byte.
  Nullmodem lng = force_over_tcp("long-frame", record);
  std::remove(record.c_str());
  bool found = false;
  for (const auto& p : packets_of(lng.data)) {
    if (p.id != 0x45 || p.payload.size() != 400)
      continue;
    found = true;
    for (std::size_t i = 0; i < p.payload.size(); ++i) {
      ASSERT_EQ(p.payload[i], static_cast<std::uint8_t>(i * 7 + 1)) << i;
    }
  }
  EXPECT_TRUE(found);
}

// A pty's slave opened, closed and opened again: the sensor stays powered between its users
// and answers each.
TEST(QuarnSensorProgram, OnAPtyItServesOneUserAfterAnother) {
  Child c(sensor_args({"--pty", "--scenario", "binary", "--exit-after", "60"}), {}, "", true);
  ASSERT_TRUE(c.started());
  std::string path = c.line();
  ASSERT_FALSE(path.empty());
  for (int user = 0; user < 2; ++user) {
    SCOPED_TRACE(user);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    if (user == 0) {
      // It boots into the binary protocol when the line is first opened and reports.
      EXPECT_TRUE(has_version_report(read_until(fd, has_version_report)));
    }
    const std::uint8_t request[4] = {0x10, 0x1F, 0x10, 0x03};
    ASSERT_EQ(write(fd, request, 4), 4);
    EXPECT_TRUE(has_version_report(read_until(fd, has_version_report)));
    close(fd);
  }
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(), 0);
}

// Connects to the sensor on loopback `port`.
int connect_loopback(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  return s;
}

// A peer that leaves 20,000 bytes of requests unread and goes: the sensor drops them with
// the line (it would take them 23 s at 9600 baud) and serves the next peer at once.
TEST(QuarnSensorProgram, APeerThatGoesTakesWhatItLeftUnreadWithIt) {
  std::string record = test_support::temp_path("gone");
  Child c(sensor_args({"--listen", "127.0.0.1:0", "--scenario", "binary", "--record", record,
                       "--exit-after", "60"}),
          {}, "", true);
  ASSERT_TRUE(c.started());
  int port = std::atoi(c.line().c_str());
  ASSERT_GT(port, 0);
  const Bytes request = {0x10, 0x1F, 0x10, 0x03};
  Bytes flood;
  for (int i = 0; i < 5000; ++i)
    flood.insert(flood.end(), request.begin(), request.end());
  int first = connect_loopback(port);
  ASSERT_EQ(write(first, flood.data(), flood.size()), static_cast<ssize_t>(flood.size()));
  close(first);

  int next = connect_loopback(port);
  ASSERT_EQ(write(next, request.data(), request.size()), 4);
  Bytes got = read_until(next, [](const Bytes& b) { return has_version_report(split(b).data); });
  EXPECT_TRUE(has_version_report(split(got).data)) << "the next peer got no answer";
  close(next);
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(), 0);
  // The second peer's request was answered in the guard's time: most of the first peer's
  // 5000 were never taken.
  EXPECT_LT(test_support::parse_record(slurp(record), "frame").size(), 2500u);
}

// A peer that sends a frame and goes at once, as a loader does with its last command: the
// frame was on the line before the end, so the sensor takes it whole. Each peer's frame and
// close come in one wake-up of the sensor, as they do when it is slow to be scheduled. The
// second peer resets the connection (as a program does that ends with answers unread) while
// the sensor is held, so that its greeting, its first write, finds the peer gone.
TEST(QuarnSensorProgram, AFrameSentRightBeforeThePeerGoesIsTaken) {
  std::string record = test_support::temp_path("last-frame");
  constexpr int kPeers = 4, kReset = 1;
  Child c(sensor_args({"--listen", "127.0.0.1:0", "--scenario", "binary", "--record", record,
                       "--exit-after", "60", "--clients", std::to_string(kPeers)}),
          {}, "", true);
  ASSERT_TRUE(c.started());
  int port = std::atoi(c.line().c_str());
  ASSERT_GT(port, 0);
  const Bytes request = {0x10, 0x1F, 0x10, 0x03};
  for (int i = 0; i < kPeers; ++i) {
    // Held while the first peer is still served, so the reset one waits alone to be taken.
    if (i == kReset)
      c.signal(SIGSTOP);
    int s = connect_loopback(port);
    if (i == 0) {
      // The first peer powers the sensor on: it takes frames once it has booted and reported.
      EXPECT_TRUE(has_version_report(split(read_until(s, [](const Bytes& b) {
                                       return has_version_report(split(b).data);
                                     })).data));
    }
    ASSERT_EQ(write(s, request.data(), request.size()), 4);
    if (i == kReset) {
      struct linger at_once = {1, 0};
      ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once), 0);
    }
    close(s);
    if (i == kReset)
      c.signal(SIGCONT);
  }
  EXPECT_EQ(c.finish(), 0) << c.err();
  std::string text = slurp(record);
  int versions = 0;
  for (const auto& frame : test_support::parse_record(text, "frame")) {
    if (frame.field.at("action") == "version")
      ++versions;
  }
  EXPECT_EQ(versions, kPeers) << text;
}

// A pty stands in for a serial device here: its master is the PC's end of the cable.
TEST(QuarnSensorProgram, OnADeviceItAnswersLocksTheDeviceAndStopsOnTerm) {
  int m = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(m, 0);
  ASSERT_EQ(grantpt(m), 0);
  ASSERT_EQ(unlockpt(m), 0);
  std::string path = ptsname(m);
  std::string record = test_support::temp_path("device");
  Child c(sensor_args(
              {"--device", path, "--scenario", "binary", "--exit-after", "60", "--record", record}),
          {}, "", true);
  ASSERT_TRUE(c.started());
  Bytes got = read_until(m, has_version_report);
  EXPECT_TRUE(has_version_report(got));

  Child second(sensor_args({"--device", path, "--exit-after", "60"}), {}, "", true);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.finish(), 1);

  auto packet_arrived = [](std::uint8_t id, std::size_t len) {
    return [id, len](const Bytes& b) {
      for (const auto& p : packets_of(b)) {
        if (p.id == id && p.payload.size() == len)
          return true;
      }
      return false;
    };
  };
  // An erasure: 128 bytes 0xFF, which the tty marks by doubling; the sensor accepts it.
  Bytes erase = {0x10, 0x8E, 0x10, 0x10, 0x00, 0x80};
  erase.insert(erase.end(), 128, 0xFF);
  erase.push_back(0x10);
  erase.push_back(0x03);
  ASSERT_EQ(write(m, erase.data(), erase.size()), static_cast<ssize_t>(erase.size()));
  got = read_until(m, packet_arrived(0x8F, 1));
  ASSERT_TRUE(packet_arrived(0x8F, 1)(got));
  EXPECT_EQ(packets_of(got).back().payload[0], 0x12);

  const std::uint8_t request[5] = {0x10, 0x8E, 0x11, 0x10, 0x03};
  ASSERT_EQ(write(m, request, 5), 5);
  got = read_until(m, packet_arrived(0x8F, 131));
  ASSERT_TRUE(packet_arrived(0x8F, 131)(got));
  Bytes image = packets_of(got).back().payload;
  EXPECT_EQ(Bytes(image.begin() + 3, image.end()), Bytes(128, 0xFF));
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(), 0);
  auto frames = test_support::parse_record(slurp(record), "frame");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].field["action"], "erase");
  EXPECT_EQ(frames[1].field["action"], "read");

  // Started again on the same device, which keeps the settings of the first start.
  Child again(sensor_args({"--device", path, "--scenario", "binary", "--exit-after", "60"}), {}, "",
              true);
  ASSERT_TRUE(again.started());
  // The master reads EIO until the sensor has opened the device again.
  struct pollfd p = {m, POLLIN, 0};
  for (int i = 0; i < kGiveUpMs / 10 && poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP); ++i)
    sleep_ms(10);
  EXPECT_TRUE(has_version_report(read_until(m, has_version_report))) << again.err();
  again.signal(SIGTERM);
  EXPECT_EQ(again.finish(), 0) << again.err();
  close(m);
}

// The README's station check against one quarn-sensor: the loader's pass, then quarn-read on
// a connection of its own to the same sensor, which kept what the pass stored.
TEST(QuarnSensorProgram, ALoadAndThenAReadBackOnOneSensor) {
  test_support::SensorProgram sensor =
      test_support::SensorProgram::tcp("default", 0, {"--clients", "2"});
  ASSERT_GT(sensor.port(), 0);
  test_support::LoaderRun run;
  run.program = test_support::loader_path(3);
  run.env = {{"QUARN_COM1", sensor.line()}};
  run.keys = "   n";
  run.record = false;
  test_support::LoaderResult loaded = test_support::run_loader(run);
  ASSERT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err;
  run.program = test_support::reader_path();
  run.args = {"--expect", "3"};
  run.keys = "";
  test_support::LoaderResult read = test_support::run_loader(run);
  EXPECT_EQ(read.exit_code, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("variant 3"), std::string::npos) << read.out;
  std::string record = sensor.record();
  EXPECT_EQ(sensor.child().finish(), 0) << "it ends when its second peer has gone";
  EXPECT_EQ(test_support::parse_record(record, "power").size(), 1u)
      << "the sensor stays powered between its peers";
}

// The sensor times the line by when it wakes: it runs at the loader's real-time priority
// where the process may, and passes none of it to its children.
TEST(QuarnSensorProgram, RunsAtTheRealTimePriorityWhereItMay) {
  struct sched_param p = {};
  p.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_FIFO, &p) != 0)
    GTEST_SKIP() << "no real-time priority for this process";
  p.sched_priority = 0;
  sched_setscheduler(0, SCHED_OTHER, &p);
  Child c(sensor_args({"--pty", "--exit-after", "60"}), {}, "", true);
  ASSERT_TRUE(c.started());
  ASSERT_FALSE(c.line().empty());
  EXPECT_EQ(sched_getscheduler(c.pid()) & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(), 0);
}

TEST(QuarnSensorProgram, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--pty", "--listen", "127.0.0.1:0"},
      {"--pty", "--scenario", "bogus"},
      {"--frobnicate"},
      {"--pty", "--eeprom", "/"},
  };
  for (const auto& args : cases) {
    Child c(sensor_args(args), {}, "", true);
    ASSERT_TRUE(c.started());
    EXPECT_EQ(c.finish(), 2) << (args.empty() ? "(none)" : args[0]);
  }
}

// Numbers and paths it cannot use: one line that names the option, exit code 1, and
// nothing listened on or written.
TEST(QuarnSensorProgram, RefusesNumbersAndPathsItCannotUse) {
  const std::string dir = test_support::temp_dir("sensor_outside");
  ASSERT_TRUE(test_support::write_file(dir + "/other", "someone else's\n"));
  ASSERT_EQ(symlink((dir + "/other").c_str(), (dir + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--listen", "127.0.0.1:99999"}, "--listen 127.0.0.1:99999: '99999' is not a port"},
      {{"--listen", "65536"}, "--listen 65536: '65536' is not a port"},
      {{"--rfc2217", "*:-1"}, "--rfc2217 *:-1: '-1' is not a port"},
      {{"--listen", "localhost:http"}, "--listen localhost:http: 'http' is not a port"},
      {{"--pty", "--exit-after", "soon"}, "--exit-after soon: not a number of seconds"},
      {{"--pty", "--exit-after", "0"}, "--exit-after 0: not a number of seconds"},
      {{"--pty", "--exit-after", "1e9"}, "--exit-after 1e9: not a number of seconds"},
      {{"--pty", "--record", dir + "/link"},
       "--record: cannot create '" + dir + "/link': it is a symbolic link (name the file itself)"},
      {{"--pty", "--record", dir + "/no/record"},
       "--record: cannot create '" + dir + "/no/record': No such file or directory"},
      {{"--pty", "--record", dir + "/fifo"},
       "--record: cannot create '" + dir + "/fifo': it is a FIFO that no program reads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    Child child(sensor_args(c.args), {}, "", true);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.finish(), 1);
    EXPECT_EQ(child.out(), "") << "it listened or opened a line";
    EXPECT_EQ(child.err().rfind("quarn-sensor: " + c.says, 0), 0u) << child.err();
    EXPECT_EQ(std::count(child.err().begin(), child.err().end(), '\n'), 1) << child.err();
  }
  EXPECT_EQ(test_support::read_file(dir + "/other"), "someone else's\n");
  test_support::remove_tree(dir);
}

// PORT alone listens on loopback only; :PORT and *:PORT on every interface.
TEST(QuarnSensorProgram, APortAloneListensOnLoopbackOnly) {
  const struct {
    const char* address;
    const char* bound;  // the local address in /proc/net/tcp, hexadecimal
  } cases[] = {{"0", "0100007F"}, {":0", "00000000"}, {"*:0", "00000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Child child(sensor_args({"--listen", c.address, "--exit-after", "60"}), {}, "", true);
    int port = std::atoi(child.line().c_str());
    ASSERT_GT(port, 0);
    char local[64];
    std::snprintf(local, sizeof local, "%s:%04X", c.bound, port);
    std::string tcp = test_support::read_file("/proc/net/tcp");
    std::string tcp6 = test_support::read_file("/proc/net/tcp6");
    if (std::string(c.bound) == "00000000" && tcp.find(local) == std::string::npos) {
      // Every interface may be the IPv6 wildcard, which takes IPv4 too.
      std::snprintf(local, sizeof local, "%032d:%04X", 0, port);
      EXPECT_NE(tcp6.find(local), std::string::npos) << tcp6;
    } else {
      EXPECT_NE(tcp.find(local), std::string::npos) << "not bound to " << local << "\n" << tcp;
    }
    child.signal(SIGTERM);
    EXPECT_EQ(child.finish(), 0);
  }
}

}  // namespace
