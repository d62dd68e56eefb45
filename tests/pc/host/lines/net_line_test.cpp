// The loader over the network lines that device servers offer, against real servers:
// rfc2217:// with its breaks against quarn-sensor --rfc2217; rfc2217:// and socket://
// through ser2net to quarn-sensor on a pty; and the faults of such servers. And the sensor
// program's RFC 2217 server under python3-serial's client.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "loopback_listener.h"
#include "lost_line.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"
#include "tests/support/transcripts.h"

namespace {

using test_support::Child;
using test_support::loader_path;
using test_support::read_file;
using test_support::same_within_dots;
using Sensor = test_support::SensorProgram;

std::string expected(const std::string& name) {
  return read_file(std::string(QUARN_EXPECTED_DIR) + "/" + name + ".out");
}

std::vector<std::string> record_lines(const std::string& record, const std::string& kind) {
  std::vector<std::string> out;
  std::istringstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t sp = line.find(' ');
    if (sp != std::string::npos && line.compare(sp + 1, kind.size() + 1, kind + " ") == 0)
      out.push_back(line.substr(sp + 1));
  }
  return out;
}

int run(Child& loader, const std::string& keys) {
  loader.keys(keys);
  loader.close_input();
  return loader.finish();
}

void expect_refused(Child& loader, const std::string& message, const char* what) {
  EXPECT_EQ(run(loader, "   n"), 1) << what;
  EXPECT_EQ(loader.err(), message + "\n") << what;
  EXPECT_NE(loader.out().find("(SysGen:"), std::string::npos) << what;
  EXPECT_EQ(loader.out().find("WARNING"), std::string::npos) << what << ": a prompt came";
}

// A listening socket on loopback whose connections the test serves itself.
// Reads what a Telnet client sends on `c` until a byte of data comes, one outside every
// command, option negotiation and subnegotiation: true when one came.
bool read_until_data(int c) {
  std::uint8_t buf[256];
  struct pollfd p = {c, POLLIN, 0};
  // 0 data, 1 after IAC, 2 in a subnegotiation, 3 after IAC in it, 4 the option of a WILL,
  // WONT, DO or DONT.
  int state = 0;
  while (poll(&p, 1, 30000) > 0) {
    ssize_t n = read(c, buf, sizeof buf);
    if (n <= 0)
      return false;
    for (ssize_t i = 0; i < n; ++i) {
      std::uint8_t b = buf[i];
      if (state == 0 && b == 255)
        state = 1;
      else if (state == 1)
        state = b == 250 ? 2 : (b >= 251 ? 4 : 0);
      else if (state == 2)
        state = b == 255 ? 3 : 2;
      else if (state == 3)
        state = b == 240 ? 0 : 2;
      else if (state == 4)
        state = 0;
      else
        return true;
    }
  }
  return false;
}

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0)
      close(fd);
  }
  std::string where() const { return "127.0.0.1:" + std::to_string(port); }
};

TEST(Rfc2217Line, LoadsWithBreaksOnTheTickAgainstTheSensorProgram) {
  Sensor sensor = Sensor::rfc2217("default");
  Child loader({loader_path(1)}, {{"QUARN_COM1", sensor.line()}});
  EXPECT_EQ(run(loader, "   N"), 0);
  std::string why;
  EXPECT_TRUE(same_within_dots(expected("accepted"), loader.out(), &why)) << why;
  EXPECT_EQ(loader.err(), "");
  std::string record = sensor.record();
  // Fifteen pulses, each a tick long enough to count, in three bursts that each force the
  // sensor into its binary protocol.
  std::vector<std::string> breaks = record_lines(record, "break");
  EXPECT_EQ(breaks.size(), 15u) << record;
  for (const std::string& b : breaks)
    EXPECT_NE(b.find("counted=1"), std::string::npos) << b;
  std::vector<std::string> bursts = record_lines(record, "burst");
  EXPECT_EQ(bursts.size(), 3u) << record;
  for (const std::string& b : bursts)
    EXPECT_NE(b.find("counted=5 forced=1"), std::string::npos) << b;
  // The line was 9600 8O1, with DTR and RTS on, before the first break.
  std::size_t first_break = record.find(" break ");
  std::size_t format = record.rfind(" format ", first_break);
  ASSERT_NE(format, std::string::npos) << record;
  EXPECT_EQ(record.compare(format, 40, " format baud=9600 bits=8 parity=O stop=1"), 0)
      << record.substr(format, 60);
  std::size_t modem = record.rfind(" modem ", first_break);
  ASSERT_NE(modem, std::string::npos) << record;
  EXPECT_EQ(record.compare(modem, 18, " modem dtr=1 rts=1"), 0) << record.substr(modem, 30);
  EXPECT_EQ(record_lines(record, "image").size(), 1u) << record;
}

// The server goes away during the break sequence and comes back: the next pass negotiates
// on the new connection without waiting for answers, sets the line again and loads.
TEST(Rfc2217Line, AServerLostMidRunIsReportedAndFoundAgainOnTheNextPass) {
  lose_and_find_again(Sensor::rfc2217, [](Child&, Sensor& back) {
    std::string record = back.record();
    EXPECT_NE(record.find(" format baud=9600 bits=8 parity=O stop=1"), std::string::npos) << record;
    EXPECT_EQ(record_lines(record, "image").size(), 1u) << record;
  });
}

// python3-serial, whose rfc2217:// client the server tests use as a reference.
bool have_pyserial() {
  return !std::string(SYSTEM_PYTHON3).empty() &&
         std::system((std::string(SYSTEM_PYTHON3) + " -c 'import serial' 2>/dev/null").c_str()) ==
             0;
}

// python3-serial's rfc2217:// client, a reference for what clients send, drives the
// sensor program's server: it sets the line and forces the sensor with one burst.
TEST(Rfc2217Server, APyserialClientSetsTheLineAndForcesTheSensor) {
  if (!have_pyserial())
    GTEST_SKIP() << "python3-serial is not installed (apt-get install python3-serial)";
  Sensor sensor = Sensor::rfc2217("default");
  const char* script =
      "import serial, sys, time\n"
      "s = serial.serial_for_url(sys.argv[1], baudrate=9600, parity='O', timeout=1)\n"
      "for i in range(5):\n"
      "    s.break_condition = True; time.sleep(0.055)\n"
      "    s.break_condition = False; time.sleep(0.055)\n"
      "got = b''\n"
      "end = time.time() + 10\n"
      "while b'\\x10\\x45' not in got and time.time() < end:\n"
      "    got += s.read(64)\n"
      "s.close()\n"
      "sys.exit(0 if b'\\x10\\x45' in got else 1)\n";
  Child client({SYSTEM_PYTHON3, "-c", script, sensor.line()});
  EXPECT_EQ(client.finish(), 0) << client.err();
  std::string record = sensor.record();
  EXPECT_NE(record.find(" format baud=9600 bits=8 parity=O stop=1"), std::string::npos) << record;
  std::vector<std::string> bursts = record_lines(record, "burst");
  ASSERT_EQ(bursts.size(), 1u) << record;
  EXPECT_NE(bursts[0].find("counted=5 forced=1"), std::string::npos) << bursts[0];
}

// With poll_modem python3-serial asks the server for the modem state (NOTIFY-MODEMSTATE)
// when its last notification is older than 0.3 s, and warns when no answer comes.
TEST(Rfc2217Server, APyserialClientThatPollsTheModemLinesIsAnswered) {
  if (!have_pyserial())
    GTEST_SKIP() << "python3-serial is not installed (apt-get install python3-serial)";
  Sensor sensor = Sensor::rfc2217("default");
  const char* script =
      "import serial, sys, time\n"
      "s = serial.serial_for_url(sys.argv[1] + '?poll_modem&logging=warning', timeout=1)\n"
      "time.sleep(0.5)\n"
      "ok = s.cts and s.dsr and s.cd\n"
      "s.close()\n"
      "sys.exit(0 if ok else 1)\n";
  Child client({SYSTEM_PYTHON3, "-c", script, sensor.line()});
  EXPECT_EQ(client.finish(), 0) << client.err();
  EXPECT_EQ(client.err().find("poll for modem state failed"), std::string::npos) << client.err();
  sensor.record();
}

TEST(NetLines, FaultsOfTheServerAtTheStartAreOneLineBeforeAnyPrompt) {
  std::string refused_at = "127.0.0.1:" + std::to_string(test_support::unused_port());
  Child refused({loader_path(1)}, {{"QUARN_COM1", "rfc2217://" + refused_at}});
  expect_refused(refused,
                 "QUARN_COM1: cannot connect to " + refused_at +
                     ": Connection refused; start the far end first (for example: "
                     "quarn-sensor --rfc2217 " +
                     refused_at + "), or correct QUARN_COM1",
                 "refused");

  // Accepted by the kernel, never answered: not a Telnet port.
  Listener silent;
  Child mute({loader_path(1)}, {{"QUARN_COM1", "rfc2217://" + silent.where()}});
  expect_refused(mute,
                 "QUARN_COM1: rfc2217://" + silent.where() +
                     " does not answer the Telnet negotiation (not a Telnet port?); for a raw "
                     "TCP port use socket://" +
                     silent.where() + " with -b",
                 "silent");

  // The nullmodem server of the sensor program is no Telnet port: the loader says so, and
  // the sensor takes the Telnet commands for nothing, least of all for breaks.
  Sensor nullmodem = Sensor::tcp("default");
  std::string at = nullmodem.line().substr(4);
  Child wrong({loader_path(1)}, {{"QUARN_COM1", "rfc2217://" + at}});
  expect_refused(wrong,
                 "QUARN_COM1: rfc2217://" + at +
                     " does not answer the Telnet negotiation (not a Telnet port?); for a raw "
                     "TCP port use socket://" +
                     at + " with -b",
                 "nullmodem server");
  std::string record = nullmodem.record();
  EXPECT_TRUE(record_lines(record, "break").empty()) << record;
  EXPECT_NE(nullmodem.child().err().find("not nullmodem framing"), std::string::npos)
      << nullmodem.child().err();

  // A raw line carries no break: refused before it is even connected.
  Child raw({loader_path(1)}, {{"QUARN_COM1", "socket://" + refused_at}});
  expect_refused(raw,
                 "QUARN_COM1: socket://" + refused_at +
                     " is raw TCP and carries no break, which forces the sensor into its binary "
                     "protocol; run with -b if it is in that protocol already, or use an RFC "
                     "2217 port (rfc2217://HOST:PORT)",
                 "raw without -b");
}

// A server that takes the option, then, at the loader's first frame, sends half a frame of
// its own and closes the connection and its port.
TEST(Rfc2217Line, AServerThatClosesMidFrameIsOneLineAndAFailedPass) {
  Listener server;
  std::atomic<bool> closed{false};
  std::thread serve([&] {
    int c = accept_within(server.fd);
    const std::uint8_t answer[] = {255, 253, 0, 255, 251, 0, 255, 253, 44};
    if (c >= 0 && write(c, answer, sizeof answer) == sizeof answer) {
      // The opening and its commands all begin with IAC; a data byte is the loader's frame.
      read_until_data(c);
      const std::uint8_t half[] = {0x10, 0x45, 0x01, 0x02};
      if (write(c, half, sizeof half) < 0)
        std::perror("half frame");
    }
    close(server.fd);
    server.fd = -1;
    if (c >= 0)
      close(c);
    closed = true;
  });
  Child loader({loader_path(1)}, {{"QUARN_COM1", "rfc2217://" + server.where()}});
  EXPECT_EQ(run(loader, "   n"), 1);
  serve.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(loader.err(),
            "\nQUARN_COM1: rfc2217://" + server.where() +
                " went away (unplugged, or the far end hung up); trying again once a second\n");
  EXPECT_NE(loader.out().find("GPS Not Responding"), std::string::npos) << loader.out();
  EXPECT_EQ(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();
}

// A server that suspends the flow (FLOWCONTROL-SUSPEND) in its first answer gets nothing
// past the opening until it resumes it; then the line settings and the loader's frame come.
TEST(Rfc2217Line, NothingGoesToAServerThatSuspendedTheFlowUntilItResumes) {
  Listener server;
  std::size_t while_suspended = 0;
  bool data_after = false;
  std::thread serve([&] {
    int c = accept_within(server.fd);
    if (c < 0)
      return;
    const std::uint8_t answer[] = {255, 253, 0,   255, 251, 0,   255, 253,
                                   44,  255, 250, 44,  108, 255, 240};
    const std::uint8_t resume[] = {255, 250, 44, 109, 255, 240};
    // WILL and DO BINARY, WILL COM-PORT-OPTION, SET-LINESTATE-MASK, SET-MODEMSTATE-MASK.
    const std::size_t opening = 9 + 7 + 7;
    std::uint8_t buf[256];
    struct pollfd p = {c, POLLIN, 0};
    std::size_t got = 0;
    if (write(c, answer, sizeof answer) == sizeof answer) {
      while (poll(&p, 1, 1500) > 0) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0)
          break;
        got += static_cast<std::size_t>(n);
      }
      while_suspended = got > opening ? got - opening : 0;
      if (write(c, resume, sizeof resume) == sizeof resume)
        data_after = read_until_data(c);
    }
    close(c);
  });
  Child loader({loader_path(1)}, {{"QUARN_COM1", "rfc2217://" + server.where()}});
  run(loader, "   n");
  serve.join();
  EXPECT_EQ(while_suspended, 0u) << loader.err();
  EXPECT_TRUE(data_after) << loader.err();
}

// ser2net on loopback with its own configuration, its serial side one end of a socat pty
// pair whose other end is quarn-sensor --device. A pty carries no break, so the sensor
// starts in its binary protocol and the loader runs with -b.
class Ser2net : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(SER2NET_PATH).empty() || std::string(SOCAT_PATH).empty())
      GTEST_SKIP() << "ser2net or socat is not installed (apt-get install ser2net socat)";
    dir_ = test_support::temp_dir("ser2net");
    ASSERT_FALSE(dir_.empty());
    // ser2net locks its device by the name's last part (UUCP style): unique for each test.
    std::string unique = dir_.substr(dir_.rfind('/') + 1);
    near_ = dir_ + "/" + unique + "-ser2net";
    std::string near = near_, far = dir_ + "/" + unique + "-sensor";
    socat_ = std::make_unique<Child>(std::vector<std::string>{
        SOCAT_PATH, "pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far});
    ASSERT_TRUE(wait_for_path(near) && wait_for_path(far)) << "socat made no pty pair";
    record_ = dir_ + "/record.txt";
    sensor_ = std::make_unique<Child>(
        std::vector<std::string>{test_support::sensor_path(), "--device", far, "--scenario",
                                 scenario(), "--record", record_, "--exit-after", "120"});
    rfc2217_port_ = test_support::unused_port();
    raw_port_ = test_support::unused_port();
    telnet_port_ = test_support::unused_port();
    std::string yaml = dir_ + "/ser2net.yaml";
    std::ostringstream config;
    config << "connection: &sensor-rfc2217\n"
           << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_port_ << "\n"
           << "  connector: serialdev," << near << ",9600n81,local\n"
           << "connection: &sensor-raw\n"
           << "  accepter: tcp,127.0.0.1," << raw_port_ << "\n"
           << "  connector: serialdev," << near << ",9600o81,local\n"
           << "connection: &sensor-telnet\n"
           << "  accepter: telnet,tcp,127.0.0.1," << telnet_port_ << "\n"
           << "  connector: serialdev," << near << ",9600o81,local\n";
    ASSERT_TRUE(test_support::write_file(yaml, config.str()));
    ser2net_ = std::make_unique<Child>(std::vector<std::string>{SER2NET_PATH, "-n", "-c", yaml});
    if (!wait_for_listener(rfc2217_port_) || !wait_for_listener(raw_port_) ||
        !wait_for_listener(telnet_port_)) {
      ser2net_->signal(SIGTERM);
      ser2net_->finish(5000);
      FAIL() << "ser2net did not listen: " << ser2net_->out() << ser2net_->err();
    }
  }

  // The sensor's scenario: already in its binary protocol, as a pty carries no break.
  virtual const char* scenario() const { return "binary"; }

  void TearDown() override {
    stop_ser2net();
    sensor_.reset();
    socat_.reset();
    if (!dir_.empty())
      test_support::remove_tree(dir_);
  }

  // Asks ser2net to end, which takes its lock on the pty away; the lock file of one that
  // had to be killed is removed here.
  void stop_ser2net() {
    if (!ser2net_)
      return;
    ser2net_->signal(SIGTERM);
    ser2net_->ended_within(3000);
    ser2net_.reset();
    std::string lock = near_;
    for (char& ch : lock)
      ch = ch == '/' ? '_' : ch;
    std::remove(("/var/lock/LCK.." + lock).c_str());
  }

  static bool wait_for_path(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
      if (access(path.c_str(), F_OK) == 0)
        return true;
      usleep(10000);
    }
    return false;
  }

  // Waits until something listens on loopback `port`, as the kernel's socket table shows:
  // a probing connection would make ser2net open the pty and close it, which ends socat.
  static bool wait_for_listener(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    for (int i = 0; i < 500; ++i) {
      std::istringstream table(read_file("/proc/net/tcp"));
      std::string line;
      while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A")  // TCP_LISTEN
          return true;
      }
      usleep(10000);
    }
    return false;
  }

  // The sensor's record once it has ended (it ends when ser2net closes the pty pair).
  std::string record() {
    stop_ser2net();
    socat_.reset();
    sensor_->finish();
    return read_file(record_);
  }

  void expect_whole_load(const std::string& line) {
    Child loader({loader_path(1), "-b"}, {{"QUARN_COM1", line}});
    EXPECT_EQ(run(loader, "   n"), 0) << line;
    std::string why;
    EXPECT_TRUE(same_within_dots(expected("skip_break"), loader.out(), &why))
        << line << ": " << why;
    EXPECT_EQ(loader.err(), "") << line;
    std::string r = record();
    EXPECT_EQ(record_lines(r, "image").size(), 1u) << line << "\n" << r;
    for (const std::string& f : record_lines(r, "frame"))
      EXPECT_NE(f.find("status=ok"), std::string::npos) << line << ": " << f;
  }

  std::string where(int port) const { return "127.0.0.1:" + std::to_string(port); }

  std::string dir_, near_, record_;
  int rfc2217_port_ = 0, raw_port_ = 0, telnet_port_ = 0;
  std::unique_ptr<Child> socat_, sensor_, ser2net_;
};

TEST_F(Ser2net, WholeLoadThroughItsRfc2217Port) {
  expect_whole_load("rfc2217://" + where(rfc2217_port_));
}

TEST_F(Ser2net, WholeLoadThroughItsRawPort) {
  expect_whole_load("socket://" + where(raw_port_));
}

// ser2net takes a break for its pty and sends none: with the sensor still in its text
// protocol nothing answers the pulses, and the line says why and what to do.
// While another connection holds the port ser2net answers a new one with text of its own
// ("Port's device already in use", "Device open failure: Object was already in use") and
// closes it: the loader quotes it and tries again within the pass. (The load itself cannot
// follow here: ser2net closing the pty for the holder ends the socat pair.)
TEST_F(Ser2net, APortInUseIsQuotedAndTriedAgainWithinThePass) {
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(raw_port_));
  ASSERT_EQ(connect(holder, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  usleep(200000);  // ser2net opens the port for it
  std::string line = "rfc2217://" + where(rfc2217_port_);
  Child loader({loader_path(1), "-b"}, {{"QUARN_COM1", line}});
  loader.keys("   n");
  loader.close_input();
  const std::string refused =
      "\nQUARN_COM1: " + line + " went away (unplugged, or the far end hung up) saying \"";
  for (int i = 0; i < 1000 && loader.err().find(refused) == std::string::npos; ++i)
    loader.ended_within(10);
  close(holder);
  loader.finish();
  const std::string& err = loader.err();
  // ser2net may close the first connection before it says why.
  std::size_t at = err.find(refused);
  ASSERT_NE(at, std::string::npos) << err;
  std::size_t end = err.find('\n', at + 1);
  EXPECT_NE(err.rfind("already in use\"; trying again once a second", end), std::string::npos)
      << err;
  EXPECT_NE(err.find("\nQUARN_COM1: " + line + " is back\n"), std::string::npos) << err;
}

class Ser2netToATextSensor : public Ser2net {
  const char* scenario() const override { return "default"; }
};

TEST_F(Ser2netToATextSensor, NoAnswerToTheBreaksThroughItsRfc2217PortNamesTheRemedies) {
  std::string line = "rfc2217://" + where(rfc2217_port_);
  Child loader({loader_path(1)}, {{"QUARN_COM1", line}});
  EXPECT_EQ(run(loader, "   n"), 1);
  EXPECT_NE(loader.out().find("Check GPS power and cable connections."), std::string::npos)
      << loader.out();
  EXPECT_EQ(loader.err(), "\nQUARN_COM1: " + line +
                              " may not carry a break (ser2net in front of a pty does not): "
                              "nothing answered the break pulses; use a line that carries "
                              "breaks (a serial port, or an RFC 2217 port: rfc2217://HOST:PORT), "
                              "or run with -b when the sensor already speaks its binary "
                              "protocol\n");
}

// A plain telnet port refuses the option: without it there is no break to send.
TEST_F(Ser2net, ATelnetPortWithoutTheOptionIsRefusedUnlessBreaksAreSkipped) {
  Child loader({loader_path(1)}, {{"QUARN_COM1", "rfc2217://" + where(telnet_port_)}});
  expect_refused(loader,
                 "QUARN_COM1: rfc2217://" + where(telnet_port_) +
                     " refuses the Com Port Control Option, so it cannot send a break; make it "
                     "an RFC 2217 port (ser2net: accepter telnet(rfc2217),tcp,PORT), or run "
                     "with -b",
                 "telnet without rfc2217");
}

}  // namespace
