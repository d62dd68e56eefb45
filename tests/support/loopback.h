// Loopback ports for the tests of network lines.
#ifndef TESTS_SUPPORT_LOOPBACK_H
#define TESTS_SUPPORT_LOOPBACK_H

namespace test_support {

// A loopback port nobody listens on (bound, then closed): a connect to it is refused, and a
// server started later may take it.
int unused_port();
// A loopback port below the kernel's range of ephemeral ports that nobody holds now, for a
// server that goes away and comes back on it: no outgoing connection of another test can
// take such a port meanwhile, as it may take one the kernel chose for a listener.
int port_to_come_back_to();

}  // namespace test_support

#endif
