// Figures of a whole accepted load of quarn001 against the built-in sensor model:
// - wall time on virtual time (the end-to-end tests run this way);
// - CPU seconds over wall seconds on real time, with idling and with a build that never idles.
// Prints them; asserts nothing. Usage: bench_loader [virtual runs, default 20]
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Figures {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the loader
};

// Runs `program` with the keys of a whole load on standard input and its output discarded.
Figures load(const char* program, bool virtual_time) {
  char keys[] = "/tmp/quarn_bench_keys_XXXXXX";
  int fd = mkstemp(keys);
  if (fd < 0 || write(fd, "   n", 4) != 4)
    return {};
  close(fd);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::string(*e).rfind("QUARN_", 0) != 0)
      env_text.push_back(*e);
  }
  env_text.push_back("QUARN_COM1=sensor");
  env_text.push_back("QUARN_COM2=none");
  if (virtual_time)
    env_text.push_back("QUARN_CLOCK=virtual");
  std::vector<char*> envp;
  for (auto& e : env_text)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(program), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, keys, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  Figures f;
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) == 0) {
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) == pid) {
      f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      f.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
      f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  unlink(keys);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;

  std::vector<double> walls;
  for (int i = 0; i < runs; ++i) {
    Figures f = load(QUARN_LOADER, true);
    if (!f.ok) {
      std::printf("virtual-time load failed\n");
      return 1;
    }
    walls.push_back(f.wall * 1e3);
  }
  std::sort(walls.begin(), walls.end());
  std::printf(
      "accepted load, virtual time, %d runs: wall min %.2f ms, median %.2f ms, max %.2f ms"
      " (goal under 20 ms)\n",
      runs, walls.front(), walls[walls.size() / 2], walls.back());

  std::printf("accepted load, real time (about 8 s each):\n");
  struct Build {
    const char* name;
    const char* program;
    const char* goal;
  };
  const Build builds[] = {{"idling", QUARN_LOADER, " (goal under 1 %)"},
                          {"never idling", QUARN_LOADER_BUSY, ""}};
  for (const Build& build : builds) {
    Figures f = load(build.program, false);
    if (!f.ok) {
      std::printf("  %-13s load failed\n", build.name);
      return 1;
    }
    std::printf("  %-13s wall %.3f s, CPU %.3f s, CPU/wall %.2f %%%s\n", build.name, f.wall, f.cpu,
                100.0 * f.cpu / f.wall, build.goal);
  }
  return 0;
}
