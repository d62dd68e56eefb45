// Loopback ports for the tests of network lines.
#ifndef TESTS_SUPPORT_LOOPBACK_H
#define TESTS_SUPPORT_LOOPBACK_H

namespace test_support {

// A loopback port nobody listens on (bound, then closed): a connect to it is refused, and a
// server started later may take it.
int unused_port();

}  // namespace test_support

#endif
