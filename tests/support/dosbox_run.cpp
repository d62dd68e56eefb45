#include "tests/support/dosbox_run.h"

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/programs.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a load with every wait run out takes about 25 s of real time in DOSBox.
constexpr int kDosboxLimitMs = 150000;
constexpr int kSensorEndLimitMs = 5000;

// Run after the program: DOSBox would drop what is still in the emulated UART at its exit.
const std::string kTickWait = std::string(QUARN_DOS_BUILD) + "/tests/dos/programs/TICKWAIT.EXE";

std::string base_name(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The sensor ends by itself once DOSBox has closed the line; it is asked, then made to, if not.
void stop(Child& sensor) {
  if (sensor.ended_within(1000))
    return;
  sensor.signal(SIGTERM);
  if (sensor.ended_within(kSensorEndLimitMs))
    return;
  sensor.finish(0);
}

// RUN.BAT: the program with its redirections, then its exit code into RC.TXT (DOSBox opens
// a redirection even when the IF before it is false, so each code has a label of its own),
// then a pause of a few ticks for the emulated UART to send what it still holds.
std::string batch(const std::string& program, const std::string& arguments) {
  std::string b =
      program + (arguments.empty() ? "" : " " + arguments) + " < KEYS.TXT > OUT.TXT\r\n";
  for (int code = 4; code >= 1; --code) {
    b += "IF ERRORLEVEL " + std::to_string(code) + " GOTO RC" + std::to_string(code) + "\r\n";
  }
  b += "ECHO 0 > RC.TXT\r\nGOTO END\r\n";
  for (int code = 4; code >= 1; --code) {
    b += ":RC" + std::to_string(code) + "\r\nECHO " + std::to_string(code) +
         " > RC.TXT\r\nGOTO END\r\n";
  }
  return b + ":END\r\nTICKWAIT.EXE\r\nEXIT\r\n";
}

// The sensor on COM`com` (1 or 2) when `port` is set; the other port is left out.
std::string config(const std::string& dir, int port, int com) {
  std::string line = "nullmodem server:127.0.0.1 port:" + std::to_string(port) + " txdelay:0";
  std::string serial1 = port > 0 && com == 1 ? line : "disabled";
  std::string serial2 = port > 0 && com == 2 ? line : "disabled";
  return "[sdl]\nfullscreen=false\n"
         "[cpu]\ncycles=max\n"
         "[mixer]\nnosound=true\n"
         "[speaker]\npcspeaker=false\n"
         "[serial]\nserial1=" +
         serial1 + "\nserial2=" + serial2 +
         "\n"
         "[autoexec]\nmount c \"" +
         dir + "\"\nc:\nRUN.BAT\n";
}

}  // namespace

DosResult run_in_dosbox(const DosRun& run) {
  DosResult result;
  std::string dir = temp_dir("dos");
  if (dir.empty()) {
    result.error = "cannot create a temporary directory";
    return result;
  }
  std::string program = base_name(run.program);
  std::string image = read_file(run.program);
  std::string wait = read_file(kTickWait);
  if (image.empty() || !write_file(dir + "/" + program, image) || wait.empty() ||
      !write_file(dir + "/" + base_name(kTickWait), wait) ||
      !write_file(dir + "/KEYS.TXT", run.keys) ||
      !write_file(dir + "/RUN.BAT", batch(program, run.arguments))) {
    result.error = "cannot prepare drive C: for " + run.program;
    remove_tree(dir);
    return result;
  }

  std::unique_ptr<Child> sensor;
  int port = 0;
  if (!run.scenario.empty()) {
    // It prints its port on a line of its own once it listens.
    std::vector<std::string> argv = {sensor_path(),       "--listen",   "127.0.0.1:0",
                                     "--scenario",        run.scenario, "--record",
                                     dir + "/record.txt", "--clients",  "1"};
    argv.insert(argv.end(), run.sensor_args.begin(), run.sensor_args.end());
    sensor = std::make_unique<Child>(argv, Environment{}, "", true);
    std::string line = sensor->line();
    port =
        line.empty() || line.size() > 5 || line.find_first_not_of("0123456789") != std::string::npos
            ? -1
            : std::atoi(line.c_str());
    if (port <= 0) {
      result.error = "the sensor program did not listen: " + line + sensor->err();
      stop(*sensor);
      remove_tree(dir);
      return result;
    }
  }

  write_file(dir + "/dosbox.conf", config(dir, port, run.com));
  Child dosbox({QUARN_DOSBOX_PROGRAM, "-conf", dir + "/dosbox.conf", "-noconsole"},
               {{"HOME", dir}, {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}}, "",
               true);
  Clock::time_point started = Clock::now();
  bool ended = dosbox.started() && dosbox.ended_within(kDosboxLimitMs);
  result.dosbox_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (ended)
    result.dosbox_cpu_seconds = dosbox.cpu_seconds();
  else
    dosbox.finish(0);
  if (sensor)
    stop(*sensor);

  result.output = read_file(dir + "/OUT.TXT");
  std::string rc = read_file(dir + "/RC.TXT");
  if (!rc.empty() && std::isdigit(static_cast<unsigned char>(rc[0])))
    result.exit_code = rc[0] - '0';
  result.record = read_file(dir + "/record.txt");
  result.ran = ended && result.exit_code >= 0;
  if (!result.ran) {
    result.error = std::string(!dosbox.started() ? "DOSBox did not start"
                               : ended           ? "the program did not finish"
                                                 : "DOSBox did not end in time") +
                   "; DOSBox said:\n" + dosbox.out() + dosbox.err();
  }
  remove_tree(dir);
  return result;
}

}  // namespace test_support
