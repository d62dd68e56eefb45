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

  int fd = -1;
  Transport transport = Transport::kTcp;
  if (!o.listen.empty()) {
    if (o.rfc2217)
      transport = Transport::kRfc2217;
    fd = sensor_program::accept_tcp(o.listen, o.host, o.port, o.deadline, &g_stop);
  } else if (o.pty) {
    transport = Transport::kPty;
    fd = sensor_program::open_pty(o.deadline, &g_stop);
  } else {
    transport = Transport::kDevice;
    fd = sensor_program::open_device(o.device);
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
