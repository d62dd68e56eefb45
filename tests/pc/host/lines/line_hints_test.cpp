// Lines that say what is wrong: one line on standard error beside the console's own
// "Check GPS power and cable connections.", naming the cause and the remedy.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loopback_listener.h"
#include "tests/support/child.h"
#include "tests/support/programs.h"

namespace {

using test_support::Child;
using test_support::loader_path;
using test_support::SensorProgram;

int run(Child& loader, const std::string& keys) {
  loader.keys(keys);
  loader.close_input();
  return loader.finish();
}

// A loader pointed with tcp: at an RFC 2217 port takes its Telnet for no line state (no
// phantom break) and says which kind of line to use.
TEST(LineHints, TcpAtATelnetPortSaysToUseRfc2217) {
  SensorProgram sensor = SensorProgram::rfc2217("default");
  std::string at = sensor.line().substr(std::string("rfc2217://").size());
  Child loader({loader_path(1)}, {{"QUARN_COM1", "tcp:" + at}});
  EXPECT_EQ(run(loader, "   n"), 1);
  EXPECT_NE(loader.out().find("Check GPS power and cable connections."), std::string::npos)
      << loader.out();
  EXPECT_NE(loader.err().find("\nQUARN_COM1: tcp:" + at +
                              " answers in Telnet, not in nullmodem framing: it is an RFC 2217 "
                              "or Telnet port; use rfc2217://" +
                              at + "\n"),
            std::string::npos)
      << loader.err();
  EXPECT_EQ(sensor.record().find(" break "), std::string::npos) << "no break reached the sensor";
}

// A server that refuses a connection in words and closes it (ser2net: "Port's device already
// in use"): its words are in the line that says the loss, and the line is tried again.
TEST(LineHints, AServerThatRefusesInWordsIsQuotedAndTriedAgain) {
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(2, &listener, &port));
  std::atomic<bool> again{false};
  std::thread serve([&] {
    int c = accept_within(listener);
    const char text[] = "Port's device already in use\r\n";
    if (c >= 0 && write(c, text, sizeof text - 1) > 0)
      close(c);
    int d = accept_within(listener, 10000);
    again = d >= 0;
    if (d >= 0)
      close(d);
  });
  std::string line = "tcp:127.0.0.1:" + std::to_string(port);
  Child loader({loader_path(1)}, {{"QUARN_COM1", line}});
  run(loader, "   n");
  serve.join();
  close(listener);
  EXPECT_TRUE(again) << "tried again within the pass";
  EXPECT_EQ(loader.err().find("\nQUARN_COM1: " + line +
                              " went away (unplugged, or the far end hung up) saying \"Port's "
                              "device already in use\"; trying again once a second\n"),
            0u)
      << loader.err();
}

struct Hold {
  const char* name;
  std::vector<std::uint8_t> answer;  // after the server's acceptance of the option
  const char* said;
};

void PrintTo(const Hold& h, std::ostream* os) {
  *os << h.name;
}

class AServerThatHoldsTheLine : public ::testing::TestWithParam<Hold> {};

// An RFC 2217 server that takes the option and then holds the line: named, once, before the
// pass gives up.
TEST_P(AServerThatHoldsTheLine, IsNamed) {
  const Hold& h = GetParam();
  int listener = -1, port = 0;
  ASSERT_NO_FATAL_FAILURE(listen_on_loopback(1, &listener, &port));
  std::thread serve([&] {
    int c = accept_within(listener);
    if (c < 0)
      return;
    std::vector<std::uint8_t> answer = {255, 253, 0, 255, 251, 0, 255, 253, 44};
    answer.insert(answer.end(), h.answer.begin(), h.answer.end());
    if (write(c, answer.data(), answer.size()) > 0) {
      std::uint8_t buf[512];
      struct pollfd p = {c, POLLIN, 0};
      while (poll(&p, 1, 12000) > 0 && read(c, buf, sizeof buf) > 0) {
      }
    }
    close(c);
  });
  std::string line = "rfc2217://127.0.0.1:" + std::to_string(port);
  Child loader({loader_path(1), "-b"}, {{"QUARN_COM1", line}});
  EXPECT_EQ(run(loader, "   n"), 1);
  close(listener);
  serve.join();
  EXPECT_NE(loader.out().find("GPS Not Responding"), std::string::npos) << loader.out();
  EXPECT_EQ(loader.err(), "\nQUARN_COM1: " + line + " " + h.said + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    LineHints, AServerThatHoldsTheLine,
    ::testing::Values(
        Hold{"suspended",
             {255, 250, 44, 108, 255, 240},
             "suspended the flow (FLOWCONTROL-SUSPEND) and has not resumed it for 3 s: nothing "
             "the program sends reaches the line; check the server and what else uses its port"},
        Hold{"subnegotiation",
             {255, 250, 44, 107, 0x30},
             "opened a subnegotiation (IAC SB) and has not ended it for 3 s: nothing it sends "
             "reaches the program; the server is broken or no RFC 2217 server"}),
    [](const ::testing::TestParamInfo<Hold>& i) { return i.param.name; });

// A pty carries no break: a sensor behind one that is still in its text protocol never
// answers the pulses, and the line says why and what to do.
TEST(LineHints, NoAnswerToTheBreaksOnAPtyNamesTheRemedies) {
  SensorProgram sensor = SensorProgram::pty("default");
  Child loader({loader_path(1)}, {{"QUARN_COM1", sensor.line()}});
  EXPECT_EQ(run(loader, "   n"), 1);
  EXPECT_NE(loader.out().find("Check GPS power and cable connections."), std::string::npos)
      << loader.out();
  EXPECT_NE(loader.err().find("\nQUARN_COM1: " + sensor.line() +
                              " is a pty, which carries no break: nothing answered the break "
                              "pulses; use a line that carries breaks (a serial port, or an RFC "
                              "2217 port: rfc2217://HOST:PORT), or run with -b when the sensor "
                              "already speaks its binary protocol\n"),
            std::string::npos)
      << loader.err();
}

}  // namespace
