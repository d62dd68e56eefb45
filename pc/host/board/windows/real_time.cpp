// What the boot needs of Windows: the lines on its devices (COM ports, Winsock connections)
// and the machine on real time (pc/host/cpu/windows/win_cpu.h).
#include "pc/host/board/real_time.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "pc/host/board/first_access.h"
#include "pc/host/cpu/windows/win_cpu.h"
#include "pc/host/lines/windows/win_line.h"

namespace pc::host {

namespace {

pc::windows::WinCpu* real_cpu = nullptr;
void (*end_hook)(int status, void* unused) = nullptr;
int exit_status = 0;

// atexit does not tell the exit status; exit, wrapped below, has just noted it.
void run_end_hook() {
  if (end_hook)
    end_hook(exit_status, nullptr);
}

}  // namespace

bool plug_device(int com, pc::machine::LinePeer* line) {
  pc::windows::WinLine* device = dynamic_cast<pc::windows::WinLine*>(line);
  if (device)
    open_at_first_access(com, device);
  return device != nullptr;
}

Cpu* make_real_time_cpu(const pc::machine::MachineSetup& setup,
                        pc::machine::LinePeer* const lines[2], bool) {
  std::vector<pc::windows::WinLine*> devices;
  for (int i = 0; i < 2; ++i) {
    if (pc::windows::WinLine* device = dynamic_cast<pc::windows::WinLine*>(lines[i]))
      devices.push_back(device);
  }
  real_cpu = new pc::windows::WinCpu(setup, devices);
  return real_cpu;
}

void halt_real_time_cpu() {
  if (real_cpu)
    real_cpu->halt();
}

void pause_a_millisecond() {
  Sleep(1);
}

long process_number() {
  return static_cast<long>(GetCurrentProcessId());
}

void at_program_end(void (*hook)(int status, void* unused)) {
  end_hook = hook;
  std::atexit(run_end_hook);
}

}  // namespace pc::host

// Every exit, the C run time's with main's value included, is linked to this wrapper
// (-Wl,--wrap=exit, set for the programs in this folder's CMakeLists.txt), so the end hook
// knows the status as glibc's on_exit tells it on Linux.
extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
  pc::host::exit_status = status;
  __real_exit(status);
}
