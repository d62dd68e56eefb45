// A child process for the tests and benchmarks: started with variables added to the
// environment, its standard input fed with keys, its standard output and error collected as
// they come, signals sent to it, its exit code and CPU time taken when it ends.
#ifndef TESTS_SUPPORT_CHILD_H
#define TESTS_SUPPORT_CHILD_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A guard against a hang, never a measure of speed.
constexpr int kGuardMs = 60000;

using Environment = std::vector<std::pair<std::string, std::string>>;

class Child {
 public:
  // Starts argv[0] with the test's environment less its QUARN_ variables (so a developer's
  // own settings do not change what a test sees), and `env` added. `keys` are on standard
  // input before it starts, so that it finds them all at its first read; with
  // `end_input` the input ends after them, else the test writes more with keys().
  explicit Child(const std::vector<std::string>& argv, const Environment& env = {},
                 const std::string& keys = "", bool end_input = false);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0 || ended_; }
  pid_t pid() const { return pid_; }
  void keys(const std::string& text);
  void close_input();
  void signal(int signal_number);

  // Reads until standard output holds `text` (after `from`), or the child ends, or the
  // guard runs out; true when the text came.
  bool wait_for(const std::string& text, std::size_t from = 0);
  // Reads one line of standard output, without its newline.
  std::string line();
  // Reads until the child has ended, at most `ms`; true when it has (and is reaped).
  bool ended_within(int ms);
  // Reads to the end and reaps the child: its exit code, -1 when a signal ended it or
  // `guard_ms` ran out (then it is killed).
  int finish(int guard_ms = kGuardMs);

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // CPU time of the child in seconds (user and system), once it has ended.
  double cpu_seconds() const;

 private:
  // Reads what is there, waiting at most `ms`: the number of outputs that had something
  // (data or their end), -1 once both have ended.
  int pump(int ms);

  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  int in_ = -1, out_fd_ = -1, err_fd_ = -1;
  std::string out_, err_;
  struct rusage usage_ = {};
};

}  // namespace test_support

#endif
