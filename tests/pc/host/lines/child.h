// Child processes for the real-line tests: the loader builds and quarn-sensor, with their
// standard input fed by the test and their output collected as it comes.
#ifndef TESTS_PC_HOST_LINES_CHILD_H
#define TESTS_PC_HOST_LINES_CHILD_H

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lines_test {

// A guard against a hang, never a measure of speed.
constexpr int kGuardMs = 60000;

class Child {
 public:
  // Starts argv[0] with `env` added to the environment; its standard input is a pipe the
  // test writes to (keys), its standard output and error pipes the test reads.
  Child(const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void keys(const std::string& text);
  void close_input();
  // Reads until standard output holds `text` (after `from`), or the child ends, or the
  // guard runs out; true when the text came.
  bool wait_for(const std::string& text, std::size_t from = 0);
  // Reads one line of standard output, without its newline.
  std::string line();
  // Reads to the end and reaps the child: its exit code, -1 when a signal ended it or the
  // guard ran out (then it is killed).
  int finish();
  void signal(int signal_number);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // CPU time of the child in seconds (user and system), after finish().
  double cpu_seconds() const;

 private:
  // Reads what is there, waiting at most `ms`; false at the end of both outputs.
  bool pump(int ms);

  pid_t pid_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  struct rusage usage_ = {};
};

// The path of a built program.
std::string loader_path(int variant);
std::string sensor_path();
// A name for a temporary file, unique to this process and call.
std::string temp_path(const std::string& tag);
std::string read_file(const std::string& path);

// quarn-sensor on a line of its own: on TCP (port chosen by the kernel unless given) or
// on a pty, with its record written to a temporary file when it ends.
class Sensor {
 public:
  static Sensor tcp(const std::string& scenario, int port = 0,
                    const std::vector<std::string>& more = {});
  static Sensor pty(const std::string& scenario, const std::vector<std::string>& more = {});
  Sensor(Sensor&&) = default;
  ~Sensor();

  // tcp:127.0.0.1:PORT, or the pty's path: what QUARN_COM1 is set to.
  const std::string& line() const { return line_; }
  int port() const { return port_; }
  Child& child() { return *child_; }
  // Waits for the sensor to end (it ends when the loader closes the line) and returns its
  // record.
  std::string record();

 private:
  Sensor() = default;
  std::unique_ptr<Child> child_;
  std::string line_, record_path_;
  int port_ = 0;
};

// The console output with every run of dots (and the dots alone) compared: true when `got`
// equals `expected` except that a run of dots may be one longer or shorter, as the jitter
// of a real clock allows.
bool same_within_dots(const std::string& expected, const std::string& got, std::string* why);

}  // namespace lines_test

#endif
