// quarn-sensor: the sensor model on a real line, for the loader's tcp:, rfc2217:// and tty
// backends, a PC emulator's nullmodem port, an RFC 2217 client, or a null-modem cable.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pc/host/outside/numbers.h"
#include "sensor/eeprom_file.h"
#include "sensor/program/real_line.h"
#include "sensor/sensor.h"

namespace {

using pc::machine::kNever;
using pc::machine::Nanos;
using sensor_program::monotonic_nanos;
using sensor_program::Transport;

volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) {
  g_stop = 1;
}

const char kUsage[] =
    "usage: quarn-sensor (--listen [HOST:]PORT | --rfc2217 [HOST:]PORT | --pty | --device PATH)\n"
    "                    [--scenario NAME] [--record FILE] [--eeprom FILE]\n"
    "                    [--exit-after SECONDS]\n"
    "       quarn-sensor --scenarios\n"
    "  --listen HOST:PORT  serve one TCP connection in nullmodem framing (the loader's\n"
    "                      tcp:HOST:PORT, a PC emulator's nullmodem port); port 0 lets\n"
    "                      the kernel choose; the port is printed on a line of its own.\n"
    "                      PORT alone listens on loopback (127.0.0.1) only; :PORT and\n"
    "                      *:PORT listen on every interface, where anyone who reaches\n"
    "                      this machine can take the sensor first\n"
    "  --rfc2217 HOST:PORT serve one Telnet connection as an RFC 2217 port (the loader's\n"
    "                      rfc2217://HOST:PORT): line settings, break, DTR and RTS from\n"
    "                      the client's commands; the address as for --listen\n"
    "  --pty               create a pty and print its slave's path (a pty carries no break:\n"
    "                      use --scenario binary or the loader's break skipping)\n"
    "  --device PATH       a serial device, 9600 baud 8O1 raw\n"
    "  --scenario NAME     the sensor's behaviour (default: a working sensor)\n"
    "  --record FILE       write the sensor's record there as it grows\n"
    "  --eeprom FILE       the sensor's EEPROM (128 bytes): read at the start (a missing\n"
    "                      file is a sensor never loaded, its EEPROM erased), written back\n"
    "                      at the end\n"
    "  --exit-after SECS   end after that many seconds\n"
    "It ends when the peer closes the line. Received frames and bursts are logged on\n"
    "stderr, at most 20 a second; the rest as one line a second that counts them.\n";

struct Options {
  std::string listen;  // the option as written, for messages
  std::string host;    // "" for every interface
  std::string port;
  bool rfc2217 = false;
  bool pty = false;
  std::string device;
  std::string scenario;
  std::string record;
  std::string eeprom;
  Nanos deadline = kNever;
};

int usage_error(const char* msg) {
  std::fprintf(stderr, "quarn-sensor: %s\n%s", msg, kUsage);
  return 2;
}

// A number or a path from the command line that cannot be used: one line, exit code 1.
int refuse(const std::string& msg) {
  std::fprintf(stderr, "quarn-sensor: %s\n", msg.c_str());
  return 1;
}

// [HOST:]PORT of --listen and --rfc2217: PORT alone is loopback, an empty HOST or * every
// interface, an IPv6 HOST in brackets.
bool listen_address(const std::string& text, Options* o, std::string* why) {
  std::size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  if (host == "*")
    host.clear();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned number = 0;
  if (!pc::host::read_port(port, true, &number, why))
    return false;
  o->host = host;
  o->port = port;
  return true;
}

bool wait_readable(int fd, Nanos deadline) {
  while (!g_stop) {
    Nanos left = deadline == kNever ? 200000000 : deadline - monotonic_nanos();
    if (left <= 0)
      return false;
    int ms = static_cast<int>(left > 200000000 ? 200 : left / 1000000 + 1);
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, ms);
    if (r > 0)
      return true;
    if (r < 0 && errno != EINTR)
      return false;
  }
  return false;
}

// Listens on host:port, prints the port and returns the one accepted connection, or -1.
int accept_tcp(const std::string& where, const std::string& host, const std::string& port,
               Nanos deadline) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* ai = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &ai);
  if (rc != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot listen on %s: %s\n", where.c_str(),
                 gai_strerror(rc));
    return -1;
  }
  int ls = -1;
  int err = 0;
  for (struct addrinfo* a = ai; a && ls < 0; a = a->ai_next) {
    ls = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (ls < 0) {
      err = errno;
      continue;
    }
    int one = 1;
    setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(ls, a->ai_addr, a->ai_addrlen) != 0 || listen(ls, 1) != 0) {
      err = errno;
      close(ls);
      ls = -1;
    }
  }
  freeaddrinfo(ai);
  if (ls < 0) {
    std::fprintf(stderr, "quarn-sensor: cannot listen on %s: %s\n", where.c_str(), strerror(err));
    return -1;
  }
  struct sockaddr_storage addr;
  socklen_t len = sizeof addr;
  getsockname(ls, reinterpret_cast<struct sockaddr*>(&addr), &len);
  unsigned bound = addr.ss_family == AF_INET6
                       ? ntohs(reinterpret_cast<struct sockaddr_in6*>(&addr)->sin6_port)
                       : ntohs(reinterpret_cast<struct sockaddr_in*>(&addr)->sin_port);
  std::printf("%u\n", bound);
  std::fflush(stdout);
  int fd = -1;
  if (wait_readable(ls, deadline))
    fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0 && !g_stop && (deadline == kNever || monotonic_nanos() < deadline)) {
    std::fprintf(stderr, "quarn-sensor: accept on %s failed: %s\n", where.c_str(), strerror(errno));
  }
  close(ls);
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Creates a pty, prints its slave's path and returns the master once someone has opened
// the slave, or -1.
int open_pty(Nanos deadline) {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot create a pty: %s\n", strerror(errno));
    return -1;
  }
  const char* name = ptsname(m);
  // Raw before anyone uses it, so nothing the sensor sends is echoed back as input; the
  // setting stays with the pty while the master is open.
  int s = name ? open(name, O_RDWR | O_NOCTTY) : -1;
  struct termios tio;
  if (s < 0 || tcgetattr(s, &tio) != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot set up the pty: %s\n", strerror(errno));
    close(m);
    return -1;
  }
  cfmakeraw(&tio);
  tcsetattr(s, TCSANOW, &tio);
  close(s);
  std::printf("%s\n", name);
  std::fflush(stdout);
  // The master reports a hang-up for as long as nobody has the slave open.
  for (;;) {
    if (g_stop || (deadline != kNever && monotonic_nanos() >= deadline)) {
      close(m);
      return -1;
    }
    struct pollfd p = {m, POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
      return m;
    struct timespec nap = {0, 20000000};
    nanosleep(&nap, nullptr);
  }
}

int open_device(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    std::fprintf(stderr, "quarn-sensor: cannot open %s: %s%s\n", path.c_str(), strerror(err),
                 err == EACCES ? " (is your user in the dialout group?)" : "");
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "quarn-sensor: %s is in use by another process (see fuser %s)\n",
                 path.c_str(), path.c_str());
    close(fd);
    return -1;
  }
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    std::fprintf(stderr, "quarn-sensor: %s is not a serial device: %s\n", path.c_str(),
                 strerror(errno));
    close(fd);
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
  // Errors and breaks marked in the stream instead of dropped or passed as plain bytes.
  tio.c_iflag = INPCK | PARMRK;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot set 9600 8O1 on %s: %s\n", path.c_str(),
                 strerror(errno));
    close(fd);
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The log on stderr: one line per received frame and per break burst, at most
// kLogPerSecond in a second of the sensor's time; the rest of that second is counted and
// said in one line, so that a flood of frames cannot flood the log.
constexpr int kLogPerSecond = 20;
constexpr long long kSecond = 1000000000;

struct Log {
  long long second = -1;
  int shown = 0;
  long long held = 0;
} g_log;

void say_held() {
  if (g_log.held == 0)
    return;
  std::fprintf(stderr, "quarn-sensor: %lld.000 and %lld more frames and bursts in that second\n",
               g_log.second, g_log.held);
  g_log.held = 0;
}

void log_record_line(const std::string& line) {
  std::size_t sp = line.find(' ');
  if (line.compare(sp + 1, 6, "frame ") != 0 && line.compare(sp + 1, 6, "burst ") != 0)
    return;
  long long t = std::atoll(line.c_str());
  if (t / kSecond != g_log.second) {
    say_held();
    g_log.second = t / kSecond;
    g_log.shown = 0;
  }
  if (g_log.shown == kLogPerSecond) {
    ++g_log.held;
    return;
  }
  ++g_log.shown;
  std::fprintf(stderr, "quarn-sensor: %lld.%03lld %s\n", t / kSecond, t / 1000000 % 1000,
               line.c_str() + sp + 1);
}

}  // namespace

// A run of the bound without a pause (a peer that floods the line, or a fault): back to
// normal priority, and the sensor goes on.
static void on_run_bound(int) {
  struct sched_param p = {};
  sched_setscheduler(0, SCHED_OTHER, &p);
}

// The sensor times what it sees on the line by when it wakes: on a loaded host a late wake-up
// reads as a longer or shorter break pulse. Where the process may (root, CAP_SYS_NICE or an
// RLIMIT_RTPRIO), it runs SCHED_FIFO at a modest priority; RLIMIT_RTTIME bounds each run to
// 200 ms, after which its SIGXCPU puts the sensor back to normal priority.
static void raise_priority() {
  struct rlimit bound;
  if (getrlimit(RLIMIT_RTTIME, &bound) != 0)
    return;
  bound.rlim_cur = 200000;
  if (bound.rlim_max != RLIM_INFINITY && bound.rlim_max < bound.rlim_cur)
    bound.rlim_cur = bound.rlim_max;
  struct sigaction demote;
  memset(&demote, 0, sizeof demote);
  demote.sa_handler = on_run_bound;
  demote.sa_flags = SA_RESTART;
  sigaction(SIGXCPU, &demote, nullptr);
  if (setrlimit(RLIMIT_RTTIME, &bound) != 0)
    return;
  struct sched_param p = {};
  p.sched_priority = 10;
  if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0)
    return;
  struct rlimit allowed;
  if (getrlimit(RLIMIT_RTPRIO, &allowed) == 0 && allowed.rlim_cur >= 1 && allowed.rlim_cur < 10) {
    p.sched_priority = static_cast<int>(allowed.rlim_cur);
    sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p);
  }
}

int main(int argc, char** argv) {
  Options o;
  Nanos start = monotonic_nanos();
  int endpoints = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc)
        return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if ((a == "--listen" || a == "--rfc2217") && value(&o.listen)) {
      std::string why;
      if (!listen_address(o.listen, &o, &why))
        return refuse(a + " " + o.listen + ": " + why);
      o.rfc2217 = a == "--rfc2217";
      ++endpoints;
    } else if (a == "--pty") {
      o.pty = true;
      ++endpoints;
    } else if (a == "--device" && value(&o.device)) {
      ++endpoints;
    } else if (a == "--scenario" && value(&o.scenario)) {
    } else if (a == "--record" && value(&o.record)) {
    } else if (a == "--eeprom" && value(&o.eeprom)) {
    } else if (a == "--exit-after" && value(&v)) {
      double secs = 0;
      if (!pc::host::read_number(v, 0, 1e6, true, &secs) || secs == 0) {
        return refuse("--exit-after " + v +
                      ": not a number of seconds (more than 0, at most 1000000, such as 2.5)");
      }
      o.deadline = start + static_cast<Nanos>(secs * 1e9);
    } else if (a == "--scenarios") {
      for (const auto& [name, description] : sensor::scenarios()) {
        std::printf("%-14s %s\n", name.c_str(), description.c_str());
      }
      return 0;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return usage_error(("unknown or incomplete option '" + a + "'").c_str());
    }
  }
  if (endpoints != 1)
    return usage_error("name one line: --listen, --rfc2217, --pty or --device");

  std::string error;
  std::unique_ptr<sensor::SensorModel> model = sensor::make_sensor(o.scenario, &error);
  if (!model)
    return usage_error((error + " (see --scenarios)").c_str());
  if (!o.eeprom.empty() &&
      !sensor::load_eeprom_file("quarn-sensor: --eeprom", o.eeprom, model.get(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (o.record.empty())
    model->set_record_limit(0);  // only the log on stderr reads it
  else if (!model->stream_record("--record", o.record, &error))
    return refuse(error);
  model->set_record_listener(log_record_line);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  raise_priority();

  int fd = -1;
  Transport transport = Transport::kTcp;
  if (!o.listen.empty()) {
    if (o.rfc2217)
      transport = Transport::kRfc2217;
    fd = accept_tcp(o.listen, o.host, o.port, o.deadline);
  } else if (o.pty) {
    transport = Transport::kPty;
    fd = open_pty(o.deadline);
  } else {
    transport = Transport::kDevice;
    fd = open_device(o.device);
  }
  int rc = 0;
  if (fd >= 0) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    rc = sensor_program::run_line(fd, transport, model.get(), o.deadline, &g_stop);
    close(fd);
  } else if (!g_stop && (o.deadline == kNever || monotonic_nanos() < o.deadline)) {
    rc = 1;
  }
  say_held();
  if (!model->finish_record(&error)) {
    std::fprintf(stderr, "quarn-sensor: %s\n", error.c_str());
    rc = 1;
  }
  if (!o.eeprom.empty() &&
      !sensor::save_eeprom_file("quarn-sensor: --eeprom", o.eeprom, model->eeprom(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    rc = 1;
  }
  return rc;
}
