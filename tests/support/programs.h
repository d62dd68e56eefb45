// The built programs: the loader builds quarn001 to quarn006, quarn-read, quarn-station, and
// quarn-sensor run on a line of its own for a loader to talk to.
#ifndef TESTS_SUPPORT_PROGRAMS_H
#define TESTS_SUPPORT_PROGRAMS_H

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace test_support {

// The path of loader build `variant` (1 to 6).
std::string loader_path(int variant);
std::string reader_path();
std::string sensor_path();
// quarn-station, beside the loaders it runs.
std::string station_path();

// `argv` run as a normal user (nobody), as a technician's account would run it: no
// capability, no nice limit, and the real-time limit `rtprio` (0: none; more, as a
// "rtprio" line in /etc/security/limits.d grants it), through prlimit, then setpriv.
std::vector<std::string> as_normal_user(const std::vector<std::string>& argv, int rtprio = 0);

// quarn-sensor on a line of its own: on TCP in nullmodem framing (port chosen by the kernel
// unless given), as an RFC 2217 server, or on a pty, with its record written to a temporary
// file when it ends. It serves one peer (`more` may say --clients N).
class SensorProgram {
 public:
  static SensorProgram tcp(const std::string& scenario, int port = 0,
                           const std::vector<std::string>& more = {});
  static SensorProgram rfc2217(const std::string& scenario, int port = 0,
                               const std::vector<std::string>& more = {});
  static SensorProgram pty(const std::string& scenario, const std::vector<std::string>& more = {});
  SensorProgram(SensorProgram&&) = default;
  ~SensorProgram();

  // tcp:127.0.0.1:PORT, rfc2217://127.0.0.1:PORT, or the pty's path: what QUARN_COM1 is
  // set to.
  const std::string& line() const { return line_; }
  int port() const { return port_; }
  Child& child() { return *child_; }
  // Waits for the sensor to end (it ends when its last peer closes the line) and returns its
  // record.
  std::string record();

 private:
  SensorProgram() = default;
  static SensorProgram listening(const char* option, const char* kind, const std::string& scenario,
                                 int port, const std::vector<std::string>& more);
  std::unique_ptr<Child> child_;
  std::string line_, record_path_;
  int port_ = 0;
};

}  // namespace test_support

#endif
