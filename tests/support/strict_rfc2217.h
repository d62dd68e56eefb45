// A strict RFC 2217 server's view of a client, put between the client and a real server: it
// passes every byte both ways, one server connection for each client connection, and notes
// every subnegotiation of COM-PORT-OPTION the client sends before the server's DO of that
// option has reached it (a Telnet peer subnegotiates an option only once both sides agree on
// it, RFC 855; a strict server may drop or misread what comes before).
#ifndef TESTS_SUPPORT_STRICT_RFC2217_H
#define TESTS_SUPPORT_STRICT_RFC2217_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class StrictRfc2217Proxy {
 public:
  // Listens on a loopback port the kernel chooses; each client connection is carried to
  // 127.0.0.1:`server_port`, which is tried for up to 2 s (a server that is coming back).
  explicit StrictRfc2217Proxy(int server_port);
  ~StrictRfc2217Proxy();
  StrictRfc2217Proxy(const StrictRfc2217Proxy&) = delete;
  StrictRfc2217Proxy& operator=(const StrictRfc2217Proxy&) = delete;

  int port() const { return port_; }
  // Client connections carried to the server so far.
  int carried() const { return carried_; }
  // One line for each early subnegotiation ("connection N: ..."); empty when there was none.
  std::string faults() const;

 private:
  void run();
  void fault(const std::string& line);

  int server_port_, port_ = 0, listener_ = -1;
  std::atomic<int> carried_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string faults_;
  std::thread thread_;
};

}  // namespace test_support

#endif
