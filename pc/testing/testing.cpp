#include "pc/testing/testing.h"

#include <unistd.h>

#include "pc/host/cpu/call_log.h"
#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/real_cpu.h"
#include "pc/host/cpu/virtual_cpu.h"
#include "pc/host/lines/fd_line.h"
#include "pc/host/process/console.h"
#include "pc/host/process/stop.h"

namespace pct {

namespace {

std::vector<Call> log_storage;

pch::VirtualCpu& virtual_cpu() {
  return static_cast<pch::VirtualCpu&>(pch::cpu());
}

}  // namespace

void boot(const Setup& setup) {
  pcm::MachineSetup s;
  s.com[0] = setup.com1;
  s.com[1] = setup.com2;
  s.imr = setup.imr;
  pch::install_cpu(nullptr);
  log_storage.clear();
  pch::call_log = nullptr;
  pch::set_stop_handler(nullptr);
  pch::set_console(STDIN_FILENO, stdout);
  if (setup.real_time) {
    std::vector<pch::FdLine*> fd_lines;
    for (pcm::LinePeer* peer : {setup.com1, setup.com2}) {
      if (auto* fd = dynamic_cast<pch::FdLine*>(peer))
        fd_lines.push_back(fd);
    }
    pch::install_cpu(new pch::RealCpu(s, fd_lines));
  } else {
    pch::install_cpu(new pch::VirtualCpu(s));
    pch::call_log = &log_storage;
  }
}

pcm::Nanos now() {
  pcm::Nanos t = 0;
  inspect([&](pcm::Machine& m) { t = m.now(); });
  return t;
}

void run_for(pcm::Nanos duration) {
  virtual_cpu().run_to(virtual_cpu().now() + duration);
}

bool run_until(const std::function<bool()>& done, pcm::Nanos limit) {
  return virtual_cpu().run_to(virtual_cpu().now() + limit, done);
}

bool interrupt_flag() {
  return pch::cpu().interrupt_flag();
}

std::uint32_t ticks() {
  std::uint32_t n = 0;
  inspect([&](pcm::Machine& m) { n = m.ticks(); });
  return n;
}

ISR_VECTOR vector(std::uint8_t number) {
  ISR_VECTOR v = nullptr;
  inspect([&](pcm::Machine& m) { v = m.vector(number); });
  return v;
}

void set_vector(std::uint8_t number, ISR_VECTOR routine) {
  inspect([&](pcm::Machine& m) { m.set_vector(number, routine); });
}

void inspect(const std::function<void(pcm::Machine&)>& look) {
  pch::Cpu& c = pch::cpu();
  std::uint32_t token = c.begin_access();
  look(c.machine());
  c.end_access(token);
}

pcm::Machine& machine() {
  return pch::cpu().machine();
}

const std::vector<Call>& calls() {
  return log_storage;
}

std::vector<Call> port_calls() {
  std::vector<Call> ports;
  for (const Call& c : log_storage) {
    if (c.kind == Call::kIn || c.kind == Call::kOut)
      ports.push_back(c);
  }
  return ports;
}

void clear_calls() {
  log_storage.clear();
}

void set_console(int input_fd, std::FILE* output) {
  pch::set_console(input_fd, output);
}

void request_stop(std::int16_t exit_code) {
  pch::request_stop(exit_code);
}

}  // namespace pct

namespace pch {

std::ostream& operator<<(std::ostream& os, const Call& call) {
  static const char* const kNames[] = {"In", "Out", "BiosSerialInit", "GetVector", "SetVector"};
  char text[64];
  if (call.kind == Call::kGetVector || call.kind == Call::kSetVector) {
    std::snprintf(text, sizeof text, "(0x%02X, %p)", call.number,
                  reinterpret_cast<void*>(call.routine));
  } else {
    std::snprintf(text, sizeof text, "(0x%03X, 0x%02X)", call.number, call.value);
  }
  return os << kNames[call.kind] << text;
}

}  // namespace pch
