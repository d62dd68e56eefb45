// A raw TCP port in front of quarn-sensor's nullmodem port, as a device server's raw port
// stands in front of a sensor: one connection to the sensor for the whole test (the sensor
// stays powered), the loader's connections served one after another. hang_up() closes the
// listener and the loader's connection, and listens again on the same port.
#ifndef TESTS_SUPPORT_RAW_PORT_H
#define TESTS_SUPPORT_RAW_PORT_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace test_support {

class RawPort {
 public:
  // Listens on a port_to_come_back_to(); connects to 127.0.0.1:`sensor_port` at once.
  explicit RawPort(int sensor_port);
  ~RawPort();
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  std::string line() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  bool ready() const { return listener_ >= 0 && sensor_ >= 0; }
  void hang_up() { hang_up_ = true; }
  // Waits up to `ms` for what the loader sent the sensor to end with `bytes`.
  bool passed_on(const std::string& bytes, int ms);

 private:
  void serve();

  int port_;
  std::atomic<int> listener_;
  int sensor_;
  std::atomic<int> client_{-1};
  std::atomic<bool> stop_{false}, hang_up_{false};
  std::mutex to_sensor_mutex_;
  std::string to_sensor_;  // what the loader sent, as it sent it
  std::thread thread_;
};

}  // namespace test_support

#endif
