// A network line whose far end hangs up between two passes, while the loader waits at "Power
// off and disconnect", and listens again: the line comes back by itself, and the next pass,
// with or without -b, reaches the sensor and loads.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"
#include "tests/support/raw_port.h"

namespace {

using test_support::Child;
using test_support::RawPort;
using test_support::SensorProgram;

struct HangUp {
  const char* name;
  const char* kind;  // tcp, rfc2217 or socket
  bool skip_break;
};

void PrintTo(const HangUp& h, std::ostream* os) {
  *os << h.name;
}

class HangUpBetweenPasses : public ::testing::TestWithParam<HangUp> {};

TEST_P(HangUpBetweenPasses, TheNextPassLoads) {
  const HangUp& h = GetParam();
  std::string kind = h.kind;
  // A sensor that skips the breaks is already in its binary protocol.
  std::string scenario = h.skip_break ? "binary" : "default";
  auto start = kind == "rfc2217" ? SensorProgram::rfc2217 : SensorProgram::tcp;
  int port = kind == "socket" ? 0 : test_support::port_to_come_back_to();
  std::unique_ptr<SensorProgram> sensor =
      std::make_unique<SensorProgram>(start(scenario, port, {}));
  std::unique_ptr<RawPort> raw;
  std::string line = sensor->line();
  if (kind == "socket") {
    raw = std::make_unique<RawPort>(sensor->port());
    ASSERT_TRUE(raw->ready());
    line = raw->line();
  }
  std::vector<std::string> argv = {test_support::loader_path(1)};
  if (h.skip_break)
    argv.push_back("-b");
  Child loader(argv, {{"QUARN_COM1", line}});
  loader.keys("   y");
  ASSERT_TRUE(loader.wait_for("Power off and disconnect")) << loader.out() << loader.err();
  ASSERT_NE(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();

  if (raw) {
    // The loader prompts once the reset command is in its UART, a character or two before
    // it is on the wire, and a technician powers off later than that: the hang-up waits for
    // the command to reach the sensor's side, or the next pass's request runs into its rest.
    ASSERT_TRUE(raw->passed_on("\x10\x1e\x4b\x10\x03", 10000)) << loader.out();
    raw->hang_up();
  } else {
    sensor->child().signal(SIGKILL);
    sensor->child().finish();
  }
  std::string gone = "\nQUARN_COM1: " + line +
                     " went away (unplugged, or the far end hung up); trying again once a second\n";
  for (int i = 0; i < 2000 && loader.err().find(gone) == std::string::npos; ++i)
    loader.ended_within(5);
  ASSERT_EQ(loader.err().compare(0, gone.size(), gone), 0) << loader.err();
  if (!raw) {
    sensor = std::make_unique<SensorProgram>(start(scenario, port, {}));
    ASSERT_EQ(sensor->port(), port);
  }
  // The keys at once: the next pass starts while the line may still be away.
  loader.keys("    n");
  loader.close_input();
  EXPECT_EQ(loader.finish(), 0) << loader.out() << loader.err();
  std::size_t first = loader.out().find("Configuration Accepted!");
  EXPECT_NE(loader.out().find("Configuration Accepted!", first + 1), std::string::npos)
      << loader.out();
  EXPECT_EQ(loader.err(), gone + "\nQUARN_COM1: " + line + " is back\n");
  raw.reset();
  std::string record = sensor->record();
  EXPECT_NE(record.find(" image "), std::string::npos) << record;
}

INSTANTIATE_TEST_SUITE_P(NetLines, HangUpBetweenPasses,
                         ::testing::Values(HangUp{"tcp", "tcp", false},
                                           HangUp{"tcp_b", "tcp", true},
                                           HangUp{"rfc2217", "rfc2217", false},
                                           HangUp{"rfc2217_b", "rfc2217", true},
                                           HangUp{"socket_b", "socket", true}),
                         [](const ::testing::TestParamInfo<HangUp>& i) { return i.param.name; });

}  // namespace
