/*
 * Turns the command line into an Options record in one pass, checking numbers and addresses as
 * they are met. Problems with a value go through refuse and problems with the command line's form
 * through usage_error, and their exit codes travel back as the result. Options that only ask for
 * information end the pass early, before the check that exactly one line was named.
 */
#include "sensor/program/options.h"

#include <cstdio>

#include "outside/numbers.h"

namespace sensor_program {

// The figures in this text are typed by hand: a change to kLogPerSecond or to the limits checked
// in read_options has to be repeated here.
const char kUsage[] =
    "usage: quarn-sensor (--listen [HOST:]PORT | --rfc2217 [HOST:]PORT | --pty | --device PATH)\n"
    "                    [--scenario NAME] [--record FILE] [--eeprom FILE]\n"
    "                    [--exit-after SECONDS] [--clients N]\n"
    "       quarn-sensor --scenarios | --version\n"
    "  --listen HOST:PORT  serve TCP connections in nullmodem framing, one after another\n"
    "                      (the loader's tcp:HOST:PORT, a PC emulator's nullmodem port);\n"
    "                      port 0 lets the kernel choose; the port is printed on a line of\n"
    "                      its own. PORT alone listens on loopback (127.0.0.1) only; :PORT\n"
    "                      and *:PORT listen on every interface, where anyone who reaches\n"
    "                      this machine can take the sensor first\n"
    "  --rfc2217 HOST:PORT serve Telnet connections as an RFC 2217 port (the loader's\n"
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
    "  --clients N         end when the Nth peer has closed the line\n"
    "Like a sensor whose cable is unplugged, it stays powered when a peer closes the line\n"
    "(what the peer sent and the sensor had not taken yet is lost) and serves the next one,\n"
    "until --exit-after, --clients, INT or TERM. Received frames and bursts are logged on\n"
    "stderr, at most 20 a second; the rest as one line a second that counts them.\n";

namespace {

// A number or a path from the command line that cannot be used: one line, exit code 1.
int refuse(const std::string& msg) {
  // Leaves out the usage text, which would bury the one line that says what is wrong with the
  // value.
  std::fprintf(stderr, "quarn-sensor: %s\n", msg.c_str());
  return 1;
}

// [HOST:]PORT of --listen and --rfc2217: PORT alone is loopback, an empty HOST or * every
// interface, an IPv6 HOST in brackets.
bool listen_address(const std::string& text, Options* o, std::string* why) {
  // The last colon separates the port, so the colons inside a bracketed IPv6 host stay with the
  // host: [::1]:5000 gives [::1] and 5000.
  std::size_t colon = text.rfind(':');
  std::string host = colon == std::string::npos ? "127.0.0.1" : text.substr(0, colon);
  std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
  // An empty host is what listen_tcp turns into the wildcard address, so * is reduced to it.
  if (host == "*")
    host.clear();
  // getaddrinfo takes an IPv6 address without its brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned number = 0;
  // The number serves only as a check; the port is kept as text because getaddrinfo wants a
  // string. Nothing is stored in *o until it has passed.
  if (!outside::read_port(port, true, &number, why))
    return false;
  o->host = host;
  o->port = port;
  return true;
}

}  // namespace

int usage_error(const std::string& msg) {
  std::fprintf(stderr, "quarn-sensor: %s\n%s", msg.c_str(), kUsage);
  return 2;
}

int read_options(int argc, char** argv, pc::machine::Nanos start, Options* o) {
  // Counts mentions rather than kinds, so --pty given twice is refused just like --pty with
  // --device.
  int endpoints = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument, whatever it looks like, and advances i past it. With none left it
    // returns false, so the option's branch is not taken and the chain ends in the final else.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc)
        return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    // The name is compared before value() is called, so an argument is consumed only for the
    // option that matched. The branches with empty bodies below rely on this too: their condition
    // already stores the value.
    if ((a == "--listen" || a == "--rfc2217") && value(&o->listen)) {
      std::string why;
      if (!listen_address(o->listen, o, &why))
        return refuse(a + " " + o->listen + ": " + why);
      o->rfc2217 = a == "--rfc2217";
      ++endpoints;
    } else if (a == "--pty") {
      o->pty = true;
      ++endpoints;
    } else if (a == "--device" && value(&o->device)) {
      ++endpoints;
    } else if (a == "--scenario" && value(&o->scenario)) {
    } else if (a == "--record" && value(&o->record)) {
    } else if (a == "--eeprom" && value(&o->eeprom)) {
    } else if (a == "--exit-after" && value(&v)) {
      double secs = 0;
      // The range passed here starts at 0, so zero itself is excluded separately.
      if (!outside::read_number(v, 0, 1e6, true, &secs) || secs == 0) {
        return refuse("--exit-after " + v +
                      ": not a number of seconds (more than 0, at most 1000000, such as 2.5)");
      }
      // Counted from the program's start, not from when the line opens: 2.5 adds 2500000000 ns to
      // start.
      o->deadline = start + static_cast<pc::machine::Nanos>(secs * 1e9);
    } else if (a == "--clients" && value(&v)) {
      double n = 0;
      // Starts at 1 because 0 in Options means no bound.
      if (!outside::read_number(v, 1, 1e6, false, &n))
        return refuse("--clients " + v + ": not a number of peers (1 to 1000000)");
      o->clients = static_cast<unsigned>(n);
    } else if (a == "--version") {
      o->version = true;
      // Returns at once, so --version works without a line being named and later arguments are not
      // looked at; an error earlier on the command line still comes first.
      return -1;
    } else if (a == "--scenarios") {
      o->list_scenarios = true;
      return -1;
    } else if (a == "-h" || a == "--help") {
      o->help = true;
      return -1;
    } else {
      // Reached by an unknown name and also by a known one whose value is missing, hence the
      // wording.
      return usage_error("unknown or incomplete option '" + a + "'");
    }
  }
  if (endpoints != 1)
    return usage_error("name one line: --listen, --rfc2217, --pty or --device");
  return -1;
}

}  // namespace sensor_program
