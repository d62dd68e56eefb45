/*
 * Gives the paths of the built programs, wraps a command line to run without privileges, and
 * starts the sensor as a child process. Each factory reserves a temporary record file, starts the
 * sensor with it, then reads the sensor's first output line to learn where a loader can reach it.
 * record() waits for the child before it reads the file, and the destructor removes the file.
 */
#include "tests/support/programs.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/files.h"

namespace test_support {

namespace {

// One peer, and a bound on the run should that peer never come.
const std::vector<std::string> kOnePeer = {"--exit-after", "120", "--clients", "1"};

}  // namespace

std::string loader_path(int variant) {
  return std::string(QUARN_BIN_DIR) + "/quarn00" + std::to_string(variant);
}

std::string reader_path() {
  return QUARN_READ_PATH;
}

std::string sensor_path() {
  return QUARN_SENSOR_PATH;
}

std::string station_path() {
  return std::string(QUARN_BIN_DIR) + "/quarn-station";
}

// The order matters: prlimit runs first, while the caller may still raise limits, and setpriv then
// gives up the user, groups and inheritable capabilities before it starts `argv`. An `rtprio` of
// 50 becomes --rtprio=50:50, the soft and the hard limit alike.
std::vector<std::string> as_normal_user(const std::vector<std::string>& argv, int rtprio) {
  std::string limit = std::to_string(rtprio);
  std::vector<std::string> user = {"/usr/bin/prlimit", "--rtprio=" + limit + ":" + limit,
                                   "--nice=0:0",       "/usr/bin/setpriv",
                                   "--reuid=nobody",   "--regid=nogroup",
                                   "--clear-groups",   "--inh-caps=-all"};
  user.insert(user.end(), argv.begin(), argv.end());
  return user;
}

SensorProgram SensorProgram::tcp(const std::string& scenario, int port,
                                 const std::vector<std::string>& more) {
  return listening("--listen", "tcp:", scenario, port, more);
}

SensorProgram SensorProgram::rfc2217(const std::string& scenario, int port,
                                     const std::vector<std::string>& more) {
  return listening("--rfc2217", "rfc2217://", scenario, port, more);
}

SensorProgram SensorProgram::listening(const char* option, const char* kind,
                                       const std::string& scenario, int port,
                                       const std::vector<std::string>& more) {
  SensorProgram s;
  s.record_path_ = temp_path("record");
  std::vector<std::string> argv = {sensor_path(), option,   "127.0.0.1:" + std::to_string(port),
                                   "--scenario",  scenario, "--record",
                                   s.record_path_};
  argv.insert(argv.end(), kOnePeer.begin(), kOnePeer.end());
  // Placed after the defaults, so that a --clients in `more` comes later on the command line than
  // the default of 1.
  argv.insert(argv.end(), more.begin(), more.end());
  s.child_ = std::make_unique<Child>(argv);
  s.port_ = std::atoi(s.child_->line().c_str());
  s.line_ = kind + std::string("127.0.0.1:") + std::to_string(s.port_);
  return s;
}

SensorProgram SensorProgram::pty(const std::string& scenario,
                                 const std::vector<std::string>& more) {
  SensorProgram s;
  s.record_path_ = temp_path("record");
  std::vector<std::string> argv = {sensor_path(), "--pty",    "--scenario",
                                   scenario,      "--record", s.record_path_};
  argv.insert(argv.end(), kOnePeer.begin(), kOnePeer.end());
  argv.insert(argv.end(), more.begin(), more.end());
  s.child_ = std::make_unique<Child>(argv);
  // Here the printed line is used whole, as the path of the pty, and port_ stays 0.
  s.line_ = s.child_->line();
  return s;
}

SensorProgram::~SensorProgram() {
  if (!record_path_.empty())
    std::remove(record_path_.c_str());
}

std::string SensorProgram::record() {
  // The sensor writes its record when it ends, so reading before finish() could give the empty
  // file temp_path() made. With a peer still connected this waits for the sensor, so close the
  // line first.
  child_->finish();
  return read_file(record_path_);
}

}  // namespace test_support
