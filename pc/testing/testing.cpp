/*
 * Puts a host machine under a test and lets the test drive it and look at it. Booting installs
 * either a virtual-time or a real-time CPU, and the other calls go to whichever is installed.
 * Questions about the devices pass through one bracketed access, which serves both kinds, while
 * running time forward needs the virtual one. On virtual time the program's calls collect in a
 * single log that the next boot empties. A program run inside a test ends by an exception that is
 * caught here and turned into a result.
 */
#include "pc/testing/testing.h"

#include <unistd.h>

#include "pc/host/cpu/call_log.h"
#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/linux/real_cpu.h"
#include "pc/host/cpu/virtual_cpu.h"
#include "pc/host/lines/linux/fd_line.h"
#include "pc/host/process/console.h"
#include "pc/host/process/stop.h"

namespace pc::testing {

namespace {

std::vector<Call> log_storage;

// The cast is unchecked, so the last boot must have been one without real_time.
pc::host::VirtualCpu& virtual_cpu() {
  return static_cast<pc::host::VirtualCpu&>(pc::host::cpu());
}

// Carries an end of the program out of it, up to run_program.
struct Ended {
  ProgramEnd end;
};

// Installed as the end hook by run_program; throwing unwinds the program's frames, so its local
// objects are destroyed on the way out.
[[noreturn]] void leave_program(int code, const std::string& message) {
  throw Ended{{code, message}};
}

}  // namespace

void boot(const Setup& setup) {
  pc::machine::MachineSetup s;
  s.com[0] = setup.com1;
  s.com[1] = setup.com2;
  s.imr = setup.imr;
  pc::host::install_cpu(nullptr);
  log_storage.clear();
  pc::host::call_log = nullptr;
  pc::host::set_stop_handler(nullptr);
  pc::host::set_console(STDIN_FILENO, stdout);
  if (setup.real_time) {
    std::vector<pc::host::FdLine*> fd_lines;
    for (pc::machine::LinePeer* peer : {setup.com1, setup.com2}) {
      // The cast gives null both for an empty port and for a peer of another type, so neither is
      // listed.
      if (auto* fd = dynamic_cast<pc::host::FdLine*>(peer))
        fd_lines.push_back(fd);
    }
    pc::host::install_cpu(new pc::host::RealCpu(s, fd_lines, true));
  } else {
    pc::host::install_cpu(new pc::host::VirtualCpu(s));
    pc::host::call_log = &log_storage;
  }
}

pc::machine::Nanos now() {
  pc::machine::Nanos t = 0;
  inspect([&](pc::machine::Machine& m) { t = m.now(); });
  return t;
}

void run_for(pc::machine::Nanos duration) {
  // run_to takes an absolute time: at 5 ms, a duration of 2 ms runs to 7 ms.
  virtual_cpu().run_to(virtual_cpu().now() + duration);
}

bool run_until(const std::function<bool()>& done, pc::machine::Nanos limit) {
  return virtual_cpu().run_to(virtual_cpu().now() + limit, done);
}

bool interrupt_flag() {
  return pc::host::cpu().interrupt_flag();
}

std::uint32_t ticks() {
  std::uint32_t n = 0;
  inspect([&](pc::machine::Machine& m) { n = m.ticks(); });
  return n;
}

ISR_VECTOR vector(std::uint8_t number) {
  ISR_VECTOR v = nullptr;
  inspect([&](pc::machine::Machine& m) { v = m.vector(number); });
  return v;
}

void set_vector(std::uint8_t number, ISR_VECTOR routine) {
  inspect([&](pc::machine::Machine& m) { m.set_vector(number, routine); });
}

void inspect(const std::function<void(pc::machine::Machine&)>& look) {
  pc::host::Cpu& c = pc::host::cpu();
  std::uint32_t token = c.begin_access();
  look(c.machine());
  c.end_access(token);
}

pc::machine::Machine& machine() {
  return pc::host::cpu().machine();
}

const std::vector<Call>& calls() {
  // This is the live log, not a copy: later calls add to it and clear_calls() empties it.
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
  pc::host::set_console(input_fd, output);
}

void request_stop(std::int16_t exit_code) {
  pc::host::request_stop(exit_code);
}

ProgramEnd run_program(const std::function<int()>& program) {
  ProgramEnd end;
  pc::host::set_end_hook(leave_program);
  try {
    end.exit_code = program();
  } catch (const Ended& ended) {
    end = ended.end;
  }
  pc::host::set_end_hook(nullptr);
  return end;
}

}  // namespace pc::testing

namespace pc::host {

std::ostream& operator<<(std::ostream& os, const Call& call) {
  // Indexed by call.kind, so the order must match the values of that enumeration.
  static const char* const kNames[] = {"In", "Out", "BiosSerialInit", "GetVector", "SetVector"};
  char text[64];
  if (call.kind == Call::kGetVector || call.kind == Call::kSetVector) {
    std::snprintf(text, sizeof text, "(0x%02X, %p)", call.number,
                  reinterpret_cast<void*>(call.routine));
  } else {
    // BiosSerialInit(0, 0xE3) prints as BiosSerialInit(0x000, 0xE3).
    std::snprintf(text, sizeof text, "(0x%03X, 0x%02X)", call.number, call.value);
  }
  return os << kNames[call.kind] << text;
}

}  // namespace pc::host
