// The loader over rfc2217:// behind a strict server (quarn-sensor behind a proxy that notes
// any subnegotiation of the option sent before the server agreed to it), across a hang-up
// between two passes: the second pass's breaks and request wait for the line while it is
// away, and the reconnect sends none of them, nor the line's format and state, before the
// server's DO has reached it.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>

#include "tests/support/child.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"
#include "tests/support/strict_rfc2217.h"

namespace {

using test_support::Child;
using test_support::SensorProgram;

TEST(StrictServer, AReconnectSendsTheOptionsCommandsOnlyAfterItsDo) {
  int port = test_support::port_to_come_back_to();
  auto sensor = std::make_unique<SensorProgram>(SensorProgram::rfc2217("default", port));
  test_support::StrictRfc2217Proxy strict(port);
  std::string line = "rfc2217://127.0.0.1:" + std::to_string(strict.port());
  Child loader({test_support::loader_path(1)}, {{"QUARN_COM1", line}});
  loader.keys("   y");
  ASSERT_TRUE(loader.wait_for("Power off and disconnect")) << loader.out() << loader.err();
  sensor->child().signal(SIGKILL);
  sensor->child().finish();
  const std::string gone =
      "\nQUARN_COM1: " + line +
      " went away (unplugged, or the far end hung up); trying again once a second\n";
  for (int i = 0; i < 2000 && loader.err().find(gone) == std::string::npos; ++i)
    loader.ended_within(5);
  ASSERT_EQ(loader.err(), gone);
  sensor = std::make_unique<SensorProgram>(SensorProgram::rfc2217("default", port));
  ASSERT_EQ(sensor->port(), port);
  loader.keys("    n");
  loader.close_input();
  EXPECT_EQ(loader.finish(), 0) << loader.out() << loader.err();
  EXPECT_EQ(loader.err(), gone + "\nQUARN_COM1: " + line + " is back\n");
  std::string record = sensor->record();
  EXPECT_NE(record.find(" image "), std::string::npos) << record;
  EXPECT_NE(record.find("break start="), std::string::npos) << "the kept breaks" << record;
  EXPECT_GE(strict.carried(), 2);
  EXPECT_EQ(strict.faults(), "");
}

}  // namespace
