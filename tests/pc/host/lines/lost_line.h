// A line whose far end goes away during the break sequence and comes back on the same port,
// for the tests of the network lines.
#ifndef TESTS_PC_HOST_LINES_LOST_LINE_H
#define TESTS_PC_HOST_LINES_LOST_LINE_H

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/loopback.h"
#include "tests/support/programs.h"

using StartSensor = test_support::SensorProgram (*)(const std::string& scenario, int port,
                                                    const std::vector<std::string>& more);

// The sensor `start`ed on a port of its own is killed during the break sequence: one line
// says the line went away and the pass fails. It is started again on the same port: the next
// pass says the line is back and loads. `after` then looks at the loader and the sensor that
// came back.
inline void lose_and_find_again(
    StartSensor start,
    const std::function<void(test_support::Child&, test_support::SensorProgram&)>& after) {
  test_support::SensorProgram gone = start("default", test_support::port_to_come_back_to(), {});
  int port = gone.port();
  test_support::Child loader({test_support::loader_path(1)}, {{"QUARN_COM1", gone.line()}});
  loader.keys("   ");
  ASSERT_TRUE(loader.wait_for("Please wait."));
  gone.child().signal(SIGKILL);
  ASSERT_TRUE(loader.wait_for("GPS Not Responding")) << loader.out() << loader.err();
  EXPECT_EQ(loader.err(),
            "\nQUARN_COM1: " + gone.line() +
                " went away (unplugged, or the far end hung up); trying again once a second\n");

  test_support::SensorProgram back = start("default", port, {});
  ASSERT_EQ(back.port(), port);
  loader.keys("y    n");
  loader.close_input();
  EXPECT_EQ(loader.finish(), 0);
  EXPECT_NE(loader.out().find("Configuration Accepted!"), std::string::npos) << loader.out();
  EXPECT_NE(loader.err().find("\nQUARN_COM1: " + gone.line() + " is back\n"), std::string::npos)
      << loader.err();
  after(loader, back);
}

#endif
