// The pc.h calls on the host machine.
#include <stdio.h>

#include "pc/host/board/boot.h"
#include "pc/host/board/first_access.h"
#include "pc/host/cpu/call_log.h"
#include "pc/host/cpu/cpu.h"
#include "pc/host/process/console.h"
#include "pc/host/process/stop.h"
#include "pc/pc.h"

namespace pc::host {

std::vector<Call>* call_log = nullptr;

namespace {

// Output is unbuffered from the start, as on DOS: a progress dot shows when it is printed,
// and the banner, printed before the first pc call, too.
struct UnbufferedStdout {
  UnbufferedStdout() { setvbuf(stdout, nullptr, _IONBF, 0); }
} unbuffered_stdout;

void check_stop(Cpu& c) {
  if (c.depth() == 0 && stop_pending())
    act_on_stop();
}

// The start of every call: time passes, interrupts due are taken, a stop request is acted
// on when the call comes from the main line.
Cpu& enter() {
  Cpu& c = booted_cpu();
  c.step();
  check_stop(c);
  return c;
}

// A call that touches the devices, from its entry to its end: a device of a port waiting for
// its first access is opened, the machine is held for the access, and at the end of the
// scope the call is logged and the machine let go (the interrupts the access raised are
// taken then). What the call read goes into value or routine, for the log.
class MachineCall {
 public:
  MachineCall(Call::Kind kind, std::uint16_t number, std::uint8_t value = 0,
              ISR_VECTOR routine = nullptr)
      : cpu_(enter()), kind_(kind), number_(number), value(value), routine(routine) {
    if (kind == Call::kIn || kind == Call::kOut)
      before_port_access(cpu_, number);
    if (kind == Call::kBiosSerialInit)
      before_bios_serial_init(cpu_, number);
    token_ = cpu_.begin_access();
  }
  ~MachineCall() {
    if (call_log)
      log_call(kind_, number_, value, routine, cpu_.machine().now());
    cpu_.end_access(token_);
  }
  MachineCall(const MachineCall&) = delete;
  MachineCall& operator=(const MachineCall&) = delete;

  pc::machine::Machine& machine() { return cpu_.machine(); }

 private:
  Cpu& cpu_;
  Call::Kind kind_;
  std::uint16_t number_;
  std::uint32_t token_ = 0;

 public:
  std::uint8_t value;  // what the call read or wrote, as it is logged
  ISR_VECTOR routine;
};

}  // namespace

}  // namespace pc::host

using pc::host::Call;
using pc::host::Cpu;

extern "C" {

uint8_t pc_inp(uint16_t port) {
  pc::host::MachineCall call(Call::kIn, port);
  call.value = call.machine().inp(port);
  return call.value;
}

void pc_outp(uint16_t port, uint8_t value) {
  pc::host::MachineCall call(Call::kOut, port, value);
  call.machine().outp(port, value);
}

ISR_VECTOR pc_get_vector(uint8_t number) {
  pc::host::MachineCall call(Call::kGetVector, number);
  call.routine = call.machine().vector(number);
  return call.routine;
}

void pc_set_vector(uint8_t number, ISR_VECTOR routine) {
  pc::host::MachineCall call(Call::kSetVector, number, 0, routine);
  call.machine().set_vector(number, routine);
}

void pc_chain(ISR_VECTOR routine) {
  Cpu& c = pc::host::enter();
  c.set_interrupt_flag(false);
  if (routine)
    routine();
}

void pc_disable(void) {
  Cpu& c = pc::host::enter();
  c.set_interrupt_flag(false);
}

void pc_enable(void) {
  Cpu& c = pc::host::enter();
  c.set_interrupt_flag(true);
  c.step();
}

uint16_t pc_get_flags(void) {
  Cpu& c = pc::host::enter();
  return static_cast<uint16_t>((c.other_flags & ~PC_FLAG_IF) |
                               (c.interrupt_flag() ? PC_FLAG_IF : 0));
}

void pc_set_flags(uint16_t flags) {
  Cpu& c = pc::host::enter();
  c.other_flags = static_cast<uint16_t>(flags & ~PC_FLAG_IF);
  c.set_interrupt_flag((flags & PC_FLAG_IF) != 0);
  c.step();
}

uint16_t pc_bios_serial_init(uint16_t port, uint8_t params) {
  pc::host::MachineCall call(Call::kBiosSerialInit, port, params);
  return call.machine().bios_serial_init(port, params);
}

void pc_serial_break_needed(void) {
  pc::host::enter();
  pc::host::need_breaks();
}

int16_t pc_getche(void) {
  pc::host::enter();
  return pc::host::console_getche();
}

void pc_discard_keys(void) {
  pc::host::enter();
  pc::host::console_discard_typed();
}

void pc_idle(void) {
  Cpu& c = pc::host::enter();
  c.idle();
  pc::host::check_stop(c);
}

void pc_set_stop_handler(PC_STOP_HANDLER handler) {
  pc::host::enter();
  pc::host::set_stop_handler(handler);
}

const char* pc_time_report(void) {
  return pc::host::enter().time_report();
}

void pc_exit(int16_t code) {
  pc::host::end_program(code);
}

}  // extern "C"
