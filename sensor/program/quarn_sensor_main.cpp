// quarn-sensor: the sensor model on a real line, for the loader's tcp:, rfc2217:// and tty
// backends, a PC emulator's nullmodem port, an RFC 2217 client, or a null-modem cable.
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "realtime/priority.h"
#include "sensor/eeprom_file.h"
#include "sensor/program/frame_log.h"
#include "sensor/program/listening.h"
#include "sensor/program/options.h"
#include "sensor/program/real_line.h"
#include "sensor/program/terminals.h"
#include "sensor/sensor.h"

namespace {

using pc::machine::kNever;
using sensor_program::monotonic_nanos;
using sensor_program::Transport;

volatile std::sig_atomic_t g_stop = 0;

void on_stop_signal(int) {
  g_stop = 1;
}

bool time_left(const sensor_program::Options& o) {
  return !g_stop && (o.deadline == kNever || monotonic_nanos() < o.deadline);
}

// Serves one peer after another on the line the options name, until the time, the number of
// peers or a stop signal ends it. Returns the exit code: 1 when the line could not be opened
// or failed.
int serve_peers(const sensor_program::Options& o, sensor::SensorModel* model,
                const sigset_t& stops) {
  using End = sensor_program::SensorLine::End;
  sensor_program::SensorLine line(model);
  int rc = 0;
  int waiting = -1;  // the listening socket, or the pty's master
  Transport transport = Transport::kDevice;
  if (!o.listen.empty()) {
    transport = o.rfc2217 ? Transport::kRfc2217 : Transport::kTcp;
    waiting = sensor_program::listen_tcp(o.listen, o.host, o.port);
  } else if (o.pty) {
    transport = Transport::kPty;
    waiting = sensor_program::create_pty();
  }
  if (transport != Transport::kDevice && waiting < 0)
    return 1;
  for (unsigned served = 0; o.clients == 0 || served < o.clients; ++served) {
    int fd = -1;
    if (transport == Transport::kPty) {
      fd = sensor_program::wait_for_pty_user(waiting, o.deadline, &g_stop) ? waiting : -1;
    } else if (transport != Transport::kDevice) {
      fd = sensor_program::accept_peer(waiting, o.listen, o.deadline, &g_stop);
    } else if (served == 0) {
      fd = sensor_program::open_device(o.device);
    } else {
      break;  // a device has one peer, at the other end of its cable
    }
    if (fd < 0) {
      rc = time_left(o) ? 1 : 0;
      break;
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    End end = line.serve(fd, transport, o.deadline, &g_stop);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
    if (fd != waiting)
      close(fd);
    if (end == End::kFailed)
      rc = 1;
    if (end != End::kPeerGone)
      break;
  }
  if (waiting >= 0)
    close(waiting);
  line.run_unplugged();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  sensor_program::Options o;
  int end = sensor_program::read_options(argc, argv, monotonic_nanos(), &o);
  if (end >= 0)
    return end;
  if (o.help) {
    std::fputs(sensor_program::kUsage, stdout);
    return 0;
  }
  if (o.version) {
    std::puts("quarn-sensor 1.04");
    return 0;
  }
  if (o.list_scenarios) {
    for (const auto& [name, description] : sensor::scenarios())
      std::printf("%-14s %s\n", name.c_str(), description.c_str());
    return 0;
  }

  std::string error;
  std::unique_ptr<sensor::SensorModel> model = sensor::make_sensor(o.scenario, &error);
  if (!model)
    return sensor_program::usage_error(error + " (see --scenarios)");
  if (!o.eeprom.empty() &&
      !sensor::load_eeprom_file("quarn-sensor: --eeprom", o.eeprom, model.get(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  if (o.record.empty()) {
    model->set_record_limit(0);  // only the log on stderr reads it
  } else if (!model->stream_record("--record", o.record, &error)) {
    std::fprintf(stderr, "quarn-sensor: %s\n", error.c_str());
    return 1;
  }
  model->set_record_listener(sensor_program::log_record_line);

  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // The sensor times what it sees on the line by when it wakes: on a loaded host a late
  // wake-up reads as a longer or shorter break pulse.
  pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  realtime::raise_time_threads(&self, 1, "quarn-sensor", "the sensor's thread");

  // INT and TERM are taken while the line is served by its own wait, which unblocks them.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  int rc = serve_peers(o, model.get(), stops);
  realtime::lower_time_threads();
  sensor_program::log_held();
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
