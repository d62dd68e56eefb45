// Figures of a whole accepted load of quarn001 against the built-in sensor model:
// - wall time on virtual time (the end-to-end tests run this way);
// - CPU seconds over wall seconds on real time, with idling and with a build that never idles.
// Prints them; asserts nothing. Usage: bench_loader [virtual runs, default 20]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child.h"

namespace {

struct Figures {
  bool ok = false;
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds of the loader
};

// Runs `program` with the keys of a whole load on standard input.
Figures load(const char* program, bool virtual_time) {
  test_support::Environment env = {{"QUARN_COM1", "sensor"}, {"QUARN_COM2", "none"}};
  if (virtual_time)
    env.emplace_back("QUARN_CLOCK", "virtual");
  Figures f;
  auto start = std::chrono::steady_clock::now();
  test_support::Child loader({program}, env, "   n", true);
  int exit_code = loader.finish();
  f.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.cpu = loader.cpu_seconds();
  f.ok = loader.started() && exit_code == 0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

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
