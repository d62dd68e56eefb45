// The pc.h calls on the host machine.
#include <stdio.h>
#include <stdlib.h>

#include "pc/host/cpu/call_log.h"
#include "pc/host/cpu/cpu.h"
#include "pc/host/process/console.h"
#include "pc/host/process/first_access.h"
#include "pc/host/process/stop.h"
#include "pc/pc.h"

namespace pch {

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
  Cpu& c = cpu();
  c.step();
  check_stop(c);
  return c;
}

}  // namespace

}  // namespace pch

using pch::Call;
using pch::Cpu;

extern "C" {

uint8_t pc_inp(uint16_t port) {
  Cpu& c = pch::enter();
  pch::before_port_access(c, port);
  std::uint32_t token = c.begin_access();
  uint8_t value = c.machine().inp(port);
  pch::log_call(Call::kIn, port, value, nullptr, c.machine().now());
  c.end_access(token);
  return value;
}

void pc_outp(uint16_t port, uint8_t value) {
  Cpu& c = pch::enter();
  pch::before_port_access(c, port);
  std::uint32_t token = c.begin_access();
  c.machine().outp(port, value);
  pch::log_call(Call::kOut, port, value, nullptr, c.machine().now());
  c.end_access(token);
}

ISR_VECTOR pc_get_vector(uint8_t number) {
  Cpu& c = pch::enter();
  std::uint32_t token = c.begin_access();
  ISR_VECTOR routine = c.machine().vector(number);
  pch::log_call(Call::kGetVector, number, 0, routine, c.machine().now());
  c.end_access(token);
  return routine;
}

void pc_set_vector(uint8_t number, ISR_VECTOR routine) {
  Cpu& c = pch::enter();
  std::uint32_t token = c.begin_access();
  c.machine().set_vector(number, routine);
  pch::log_call(Call::kSetVector, number, 0, routine, c.machine().now());
  c.end_access(token);
}

void pc_chain(ISR_VECTOR routine) {
  Cpu& c = pch::enter();
  c.set_interrupt_flag(false);
  if (routine)
    routine();
}

void pc_disable(void) {
  Cpu& c = pch::enter();
  c.set_interrupt_flag(false);
}

void pc_enable(void) {
  Cpu& c = pch::enter();
  c.set_interrupt_flag(true);
  c.step();
}

uint16_t pc_get_flags(void) {
  Cpu& c = pch::enter();
  return static_cast<uint16_t>((c.other_flags & ~PC_FLAG_IF) |
                               (c.interrupt_flag() ? PC_FLAG_IF : 0));
}

void pc_set_flags(uint16_t flags) {
  Cpu& c = pch::enter();
  c.other_flags = static_cast<uint16_t>(flags & ~PC_FLAG_IF);
  c.set_interrupt_flag((flags & PC_FLAG_IF) != 0);
  c.step();
}

uint16_t pc_bios_serial_init(uint8_t port, uint8_t params) {
  Cpu& c = pch::enter();
  pch::before_bios_serial_init(c, port);
  std::uint32_t token = c.begin_access();
  uint16_t status = c.machine().bios_serial_init(port, params);
  pch::log_call(Call::kBiosSerialInit, port, params, nullptr, c.machine().now());
  c.end_access(token);
  return status;
}

int16_t pc_getche(void) {
  pch::enter();
  return pch::console_getche();
}

void pc_idle(void) {
  Cpu& c = pch::enter();
  c.idle();
  pch::check_stop(c);
}

void pc_set_stop_handler(PC_STOP_HANDLER handler) {
  pch::enter();
  pch::set_stop_handler(handler);
}

void pc_exit(int16_t code) {
  pch::console_restore();
  exit(code);
}

}  // extern "C"
