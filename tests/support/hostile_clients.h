// Clients quarn-sensor cannot keep up with, for the hostile-client test and the flood
// benchmark: the frames they send, their connections, the thread that floods, and the
// sensor's peak memory.
#ifndef TESTS_SUPPORT_HOSTILE_CLIENTS_H
#define TESTS_SUPPORT_HOSTILE_CLIENTS_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/support/child.h"

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// A binary frame: DLE id payload DLE ETX, each DLE in the payload doubled.
Bytes frame(std::uint8_t id, const Bytes& payload);
Bytes repeated(const Bytes& one, int times);
// A set frame that writes 128 bytes.
Bytes set_frame();

// A non-blocking TCP connection to 127.0.0.1:`port`, waited for up to `guard_ms`.
int connect_to(int port, int guard_ms = kGuardMs);
// The process's peak memory (VmHWM) in kB, or -1 when it cannot be read.
long peak_memory_kb(pid_t pid);

struct Client {
  const char* name;
  Bytes chunk;      // sent again and again, as fast as the connection takes it
  int read_every;   // 0: never reads; else reads a little every this many sends
  int connections;  // all opened at once; the first is the one that floods
};

// Names the client in a test's messages.
void PrintTo(const Client& client, std::ostream* os);

// Sends `client`'s chunk on `fd` from a thread of its own until stop().
class Flood {
 public:
  Flood(const Client& client, int fd);
  ~Flood();
  void stop();
  long long sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long long> sent_{0};
  std::thread thread_;
};

}  // namespace test_support

#endif
