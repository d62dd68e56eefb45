/*
 * Runs a loader build as a child process, with its output and errors going to temporary files, and
 * returns their text with the exit code and the sensor record. Keys come from a file in a plain
 * run; a run with a stop text gets them through a pipe that stays open, so that the child waits at
 * its prompt until the signal arrives. One loop polls for the child's end, the time limit and the
 * stop text, and the files are read only after it.
 */
#include "loader_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::string temp_path(const char* what) {
  const char* dir = getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/quarn_e2e_" + what + "_XXXXXX";
  int fd = mkstemp(&pattern[0]);
  if (fd >= 0)
    close(fd);
  return pattern;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string loader_path(int variant) {
  return std::string(QUARN_BIN_DIR) + "/quarn00" + std::to_string(variant);
}

LoaderResult run_loader(const LoaderRun& run, int limit_seconds) {
  std::string keys = temp_path("keys"), out = temp_path("out"), err = temp_path("err");
  std::string record = temp_path("record");
  // Only the name is wanted: if the child records nothing, the file is missing and slurp gives "".
  unlink(record.c_str());
  {
    std::ofstream k(keys, std::ios::binary);
    k << run.keys;
  }

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    // The caller's own QUARN_ settings must not leak into the run; only those in run.env count.
    if (entry.rfind("QUARN_", 0) != 0)
      env_text.push_back(entry);
  }
  for (const auto& kv : run.env)
    env_text.push_back(kv.first + "=" + kv.second);
  if (run.record)
    env_text.push_back("QUARN_COM1_RECORD=" + record);
  std::vector<char*> envp;
  // These pointers reach into env_text, which must not grow from here on.
  for (auto& e : env_text)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);

  std::vector<std::string> arg_text = {run.program};
  arg_text.insert(arg_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_text)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);

  bool held = !run.stop_after.empty();
  int input[2] = {-1, -1};
  if (held) {
    signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test with it
    if (pipe(input) != 0)
      return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (held) {
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[0]);
    posix_spawn_file_actions_addclose(&actions, input[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, keys.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0600);

  LoaderResult result;
  pid_t pid;
  if (posix_spawn(&pid, run.program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    if (held) {
      close(input[0]);
      if (write(input[1], run.keys.data(), run.keys.size()) != (ssize_t)run.keys.size())
        kill(pid, SIGKILL);
    }
    bool signalled = false;
    int status = 0;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        // A child ended by a signal leaves exit_code at its initial value, as does one killed at
        // the limit.
        if (WIFEXITED(status))
          result.exit_code = WEXITSTATUS(status);
        break;
      }
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // Whole seconds are compared, so a limit of 10 acts between 10 and 11 seconds.
      if (now.tv_sec - start.tv_sec > limit_seconds) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      // The output is read afresh on each round, and the flag keeps the signal to one.
      if (held && !signalled && slurp(out).find(run.stop_after) != std::string::npos) {
        kill(pid, run.stop_signal);
        signalled = true;
      }
      usleep(1000);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  if (held)
    close(input[1]);

  result.out = slurp(out);
  result.err = slurp(err);
  result.record = slurp(record);
  for (const std::string& path : {keys, out, err, record})
    unlink(path.c_str());
  return result;
}
