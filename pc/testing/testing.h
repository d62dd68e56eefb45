// Test API of the host machine. A test boots a fresh machine, with what it wants plugged
// into COM1 and COM2 and the 8259 mask the program should find, then calls the pc.h
// functions as the program would (each call costs one microsecond of virtual time and
// serves the interrupts that are due), runs time forward, and inspects what the program
// did: its port accesses, BIOS serial calls and vector calls, in order.
//
//   pc::machine::ScriptedPeer sensor;
//   pc::testing::boot({&sensor, nullptr, pc::testing::kImrMasked});
//   do_serial_hw_initialization(1, 9600, 8, 1, 1);
//   EXPECT_EQ(pc::testing::calls()[0], pc::testing::BiosSerialInit(0, 0xE3));
//   pc::testing::run_for(pc::machine::kTickNanos);
//
// Everything here is for the main thread of a test. Virtual time unless booted with
// real_time (a line peer that is a pc::host::FdLine is polled on the device thread), where only
// boot, now, ticks, vector, set_vector, interrupt_flag and inspect apply (time then runs by itself)
// and nothing is logged.
#ifndef PC_TESTING_TESTING_H
#define PC_TESTING_TESTING_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "pc/host/cpu/call_log.h"
#include "pc/machine/line.h"
#include "pc/machine/machine.h"
#include "pc/pc.h"

namespace pc::testing {

// 8259 masks as the program may find them: IRQ3 and IRQ4 masked (the BIOS default), or
// both already unmasked.
constexpr std::uint8_t kImrMasked = 0xB8;
constexpr std::uint8_t kImrUnmasked = 0xA0;

struct Setup {
  pc::machine::LinePeer* com1 = nullptr;  // not owned; must outlive the machine's use of it
  pc::machine::LinePeer* com2 = nullptr;
  std::uint8_t imr = kImrMasked;
  bool real_time = false;
};

// Replaces the machine with a fresh one at time 0: interrupts enabled, BIOS vectors, tick
// count 0, empty call log, console on standard input and output, no stop handler.
void boot(const Setup& setup = {});

// Machine time in nanoseconds since boot.
pc::machine::Nanos now();
// Runs virtual time forward by `duration`, serving interrupts as the processor would (only
// while the interrupt flag is set).
void run_for(pc::machine::Nanos duration);
// Runs virtual time forward until `done` holds (tested after every event and interrupt) or
// `limit` has passed; returns whether it held.
bool run_until(const std::function<bool()>& done, pc::machine::Nanos limit);

bool interrupt_flag();
// BIOS ticks counted by the timer routine since boot.
std::uint32_t ticks();
// The vector table, without logging.
ISR_VECTOR vector(std::uint8_t number);
void set_vector(std::uint8_t number, ISR_VECTOR routine);
// Register-level access to the devices, serialised with the machine (needed on real time).
void inspect(const std::function<void(pc::machine::Machine&)>& look);
// The devices themselves, on virtual time.
pc::machine::Machine& machine();

// One call of the program into the machine.
using Call = pc::host::Call;
inline Call In(std::uint16_t port, std::uint8_t value) {
  return {Call::kIn, port, value, nullptr, 0};
}
inline Call Out(std::uint16_t port, std::uint8_t value) {
  return {Call::kOut, port, value, nullptr, 0};
}
inline Call BiosSerialInit(std::uint8_t port, std::uint8_t params) {
  return {Call::kBiosSerialInit, port, params, nullptr, 0};
}
inline Call GetVector(std::uint8_t number, ISR_VECTOR routine) {
  return {Call::kGetVector, number, 0, routine, 0};
}
inline Call SetVector(std::uint8_t number, ISR_VECTOR routine) {
  return {Call::kSetVector, number, 0, routine, 0};
}

// The program's calls since boot or the last clear_calls(), in order. Interrupt routines'
// calls are among them; the BIOS's own routines' are not.
const std::vector<Call>& calls();
// Only the port reads and writes.
std::vector<Call> port_calls();
void clear_calls();

// Where pc_getche reads keys and echoes them.
void set_console(int input_fd, std::FILE* output);
// As if a stop signal had come: the stop handler runs at the next pc call on the main line.
void request_stop(std::int16_t exit_code);

// How a program run inside the test ended: its exit code, and the one line of a failure it
// could not go on from (a port the machine has not, a device that cannot be opened), which
// the process would have written to standard error; empty for any other end.
struct ProgramEnd {
  int exit_code = 0;
  std::string failure;
};
// Runs `program` (a program's main, on the machine installed) to its end: its return, or an
// end through pc_exit or a failure, which then ends only `program`, not the test. A later
// run in this process finds the program's private state as that end left it.
ProgramEnd run_program(const std::function<int()>& program);

}  // namespace pc::testing

namespace pc::host {
// Prints a call as a test failure shows it, e.g. Out(0x3FB, 0x80).
std::ostream& operator<<(std::ostream& os, const Call& call);
}  // namespace pc::host

#endif
