/*
 * Runs a DOS program in DOSBox, in a temporary folder mounted as drive C:, and collects what it
 * left there. When a scenario is given, a sensor process is started first, since its port number
 * has to be in DOSBox's configuration as the far end of a null modem. Keys, output, exit code and
 * the sensor's record all pass through files in the folder. These are read once both processes
 * have been waited for, and before the folder is removed.
 */
#include "dosbox_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Generous: a load with every wait run out takes about 25 s of real time in DOSBox.
constexpr auto kDosboxLimit = std::chrono::seconds(150);
constexpr auto kPortLimit = std::chrono::seconds(10);
constexpr auto kSensorEndLimit = std::chrono::seconds(5);

// Run after the program: DOSBox would drop what is still in the emulated UART at its exit.
const std::string kTickWait = std::string(QUARN_DOS_BUILD) + "/tests/dos/programs/TICKWAIT.EXE";

// A file that is missing or cannot be read gives an empty string, the same as an empty file;
// callers take empty as "not there".
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::string base_name(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void remove_tree(const std::string& dir) {
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..")
        continue;
      std::string path = dir + "/" + name;
      struct stat st;
      // lstat does not follow symbolic links: a link to a directory is unlinked itself, and what
      // it points to is left alone.
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_tree(path);
      } else {
        unlink(path.c_str());
      }
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

// Starts `argv` with standard input from /dev/null and standard output and error into
// `log`, with `env` added to the environment. Returns the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log,
            const std::vector<std::string>& env) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The actions run in the order they were added, so descriptor 1 is already the log here. Sharing
  // one open file, output and errors also share its offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> env_text = env;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited variable that `env` also sets is dropped, so the child does not see two entries
    // of one name.
    bool replaced = false;
    for (const std::string& mine : env)
      replaced = replaced || name_of(mine) == name_of(*e);
    if (!replaced)
      env_text.push_back(*e);
  }
  // These arrays point into the strings of `argv` and `env_text`, so they are filled once
  // `env_text` is complete: a later push_back could move the strings.
  std::vector<char*> args, envp;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env_text)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of -1, so any value but 0 is a failure.
  return rc == 0 ? pid : -1;
}

// Waits for `pid` up to `limit`; true when it ended. Its processor time goes to `cpu_seconds`.
bool wait_for(pid_t pid, Clock::duration limit, double* cpu_seconds = nullptr) {
  Clock::time_point end = Clock::now() + limit;
  for (;;) {
    int status;
    struct rusage usage;
    // wait4 also gives the processor time of this one child, where getrusage would add up every
    // child waited for.
    pid_t r = wait4(pid, &status, WNOHANG, &usage);
    if (r == pid && cpu_seconds != nullptr) {
      *cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    }
    // Any error but EINTR counts as ended too: ECHILD means the child was already reaped, as
    // read_port() may have done. `cpu_seconds` is then left untouched.
    if (r == pid || (r < 0 && errno != EINTR))
      return true;
    if (Clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Gives the process 1 s to end by itself, then 5 s after TERM and 5 s after KILL, so about 11 s at
// the longest.
void stop(pid_t pid) {
  if (wait_for(pid, std::chrono::seconds(1)))
    return;
  kill(pid, SIGTERM);
  if (wait_for(pid, kSensorEndLimit))
    return;
  kill(pid, SIGKILL);
  wait_for(pid, kSensorEndLimit);
}

// The sensor program prints its port on a line of its own once it listens.
int read_port(const std::string& log, pid_t sensor) {
  Clock::time_point end = Clock::now() + kPortLimit;
  while (Clock::now() < end) {
    // The log is read again from its start on each turn, so the port is found whatever was printed
    // before it.
    std::istringstream lines(slurp(log));
    std::string line;
    while (std::getline(lines, line)) {
      // Five digits are enough for the highest port, 65535; a longer number or a line with other
      // text is passed over.
      if (!line.empty() && line.size() <= 5 &&
          line.find_first_not_of("0123456789") == std::string::npos) {
        return std::atoi(line.c_str());
      }
    }
    int status;
    // A sensor that has ended will print no port, so the rest of the limit is not waited out. This
    // reaps it.
    if (waitpid(sensor, &status, WNOHANG) == sensor)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// RUN.BAT: the program with its redirections, then its exit code into RC.TXT (DOSBox opens
// a redirection even when the IF before it is false, so each code has a label of its own),
// then a pause of a few ticks for the emulated UART to send what it still holds.
std::string batch(const std::string& program, const std::string& arguments) {
  std::string b =
      program + (arguments.empty() ? "" : " " + arguments) + " < KEYS.TXT > OUT.TXT\r\n";
  // IF ERRORLEVEL n is true for n and everything above it, so the highest code is tested first: 2
  // fails the tests for 4 and 3 and jumps to RC2. Codes above 4 are recorded as 4.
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
  // With `port` 0, as in a run without a scenario, both serial ports are disabled.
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
  char dir_template[] = "/tmp/quarn-dos-XXXXXX";
  if (mkdtemp(dir_template) == nullptr) {
    result.error = "cannot create a temporary directory";
    return result;
  }
  std::string dir = dir_template;
  std::string program = base_name(run.program);
  std::string image = slurp(run.program);
  std::string wait = slurp(kTickWait);
  if (image.empty() || !write_file(dir + "/" + program, image) || wait.empty() ||
      !write_file(dir + "/" + base_name(kTickWait), wait) ||
      !write_file(dir + "/KEYS.TXT", run.keys) ||
      !write_file(dir + "/RUN.BAT", batch(program, run.arguments))) {
    result.error = "cannot prepare drive C: for " + run.program;
    remove_tree(dir);
    return result;
  }

  pid_t sensor = -1;
  int port = 0;
  if (!run.scenario.empty()) {
    // Port 0 lets the system choose a free port, so runs side by side do not collide; read_port()
    // then learns the number from the log.
    sensor = spawn({QUARN_SENSOR_PROGRAM, "--listen", "127.0.0.1:0", "--scenario", run.scenario,
                    "--record", dir + "/record.txt"},
                   dir + "/sensor.log", {});
    port = sensor > 0 ? read_port(dir + "/sensor.log", sensor) : -1;
    if (port <= 0) {
      result.error = "the sensor program did not listen: " + slurp(dir + "/sensor.log");
      if (sensor > 0)
        stop(sensor);
      remove_tree(dir);
      return result;
    }
  }

  write_file(dir + "/dosbox.conf", config(dir, port, run.com));
  // The dummy SDL drivers let DOSBox run without a display or a sound device, and HOME keeps what
  // it writes there inside the folder.
  pid_t dosbox =
      spawn({QUARN_DOSBOX_PROGRAM, "-conf", dir + "/dosbox.conf", "-noconsole"},
            dir + "/dosbox.log", {"HOME=" + dir, "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
  Clock::time_point started = Clock::now();
  bool ended = dosbox > 0 && wait_for(dosbox, kDosboxLimit, &result.dosbox_cpu_seconds);
  result.dosbox_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  if (dosbox > 0 && !ended) {
    // Killed and waited for, so that DOSBox no longer writes to the files read below.
    kill(dosbox, SIGKILL);
    wait_for(dosbox, kSensorEndLimit);
  }
  // The sensor is ended before its record is read, so the record can no longer grow.
  if (sensor > 0)
    stop(sensor);

  result.output = slurp(dir + "/OUT.TXT");
  std::string rc = slurp(dir + "/RC.TXT");
  // ECHO leaves the digit first in the file, as in "2 ", and the batch file writes no code above
  // 4, so one character is enough. Without RC.TXT `exit_code` stays as it was, and a negative one
  // means the program did not finish.
  if (!rc.empty() && std::isdigit(static_cast<unsigned char>(rc[0])))
    result.exit_code = rc[0] - '0';
  result.record = slurp(dir + "/record.txt");
  result.ran = ended && result.exit_code >= 0;
  if (!result.ran) {
    // DOSBox's log goes into the message now, because the folder is removed next.
    result.error = std::string(dosbox <= 0 ? "DOSBox did not start"
                               : ended     ? "the program did not finish"
                                           : "DOSBox did not end in time") +
                   "; DOSBox said:\n" + slurp(dir + "/dosbox.log");
  }
  remove_tree(dir);
  return result;
}
