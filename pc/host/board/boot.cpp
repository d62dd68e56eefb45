#include "pc/host/board/boot.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pc/host/board/real_time.h"
#include "pc/host/cpu/cpu.h"
#include "pc/host/cpu/virtual_cpu.h"
#include "pc/host/lines/registry.h"
#include "pc/host/lines/system_kinds.h"
#include "pc/host/process/console.h"
#include "pc/host/process/line_traces.h"
#include "pc/host/process/pass_log.h"
#include "pc/host/process/stop.h"

namespace pc::host {

namespace {

// What the environment plugged in; lives as long as the program.
std::unique_ptr<pc::machine::LinePeer> lines[2];

// A PC's UART goes on shifting out what its holding and shift registers hold after the
// program has ended, so a frame queued just before the end still reaches the line whole.
// Interrupts stay off meanwhile: none of the program's routines runs again.
void let_transmitters_finish() {
  if (!has_cpu())
    return;
  Cpu& c = cpu();
  c.set_interrupt_flag(false);
  auto idle = [&c] {
    return c.machine().com(0).transmit_deadline() == pc::machine::kNever &&
           c.machine().com(1).transmit_deadline() == pc::machine::kNever;
  };
  constexpr pc::machine::Nanos kLimit = 100 * 1000000;  // two characters at 300 baud
  if (VirtualCpu* v = dynamic_cast<VirtualCpu*>(&c)) {
    v->run_to(v->now() + kLimit, idle);
    return;
  }
  for (pc::machine::Nanos waited = 0; waited < kLimit; waited += 1000000) {
    std::uint32_t token = c.begin_access();
    bool done = idle();
    c.end_access(token);
    if (done)
      return;
    pause_a_millisecond();
  }
}

// Lets a line that the program holds in break go, so that a stopped program does not hold the
// line down; the program, once it goes on, ends its pulse as it would (already ended).
void drop_held_breaks() {
  if (!has_cpu())
    return;
  Cpu& c = cpu();
  std::uint32_t token = c.begin_access();
  for (int i = 0; i < 2; ++i) {
    pc::machine::Uart& u = c.machine().com(i);
    if (u.lcr() & pc::machine::Uart::kLcrBreak)
      u.write(pc::machine::Uart::kLcr, u.lcr() & ~pc::machine::Uart::kLcrBreak);
  }
  c.end_access(token);
}

// Every way out: return from main, end_program, with the exit code `status`. A line whose
// last word lost what it kept turns an end in success into exit code 1: the lines are then
// closed here (what their destructors would do after this) and the program ends at once.
void shut_down(int status, void*) {
  let_transmitters_finish();
  halt_real_time_cpu();
  finish_traces();
  console_restore();
  bool kept = true;
  for (auto& line : lines) {
    if (line && !line->on_exit())
      kept = false;
  }
  if (kept || status != 0)
    return;
  for (auto& line : lines)
    line.reset();
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void boot_from_environment() {
  const char* clock = std::getenv("QUARN_CLOCK");
  bool virtual_time = clock && std::strcmp(clock, "virtual") == 0;
  if (clock && !virtual_time && std::strcmp(clock, "real") != 0) {
    fatal(std::string("QUARN_CLOCK: unknown clock '") + clock + "' (known: real, virtual)");
  }
  bool devices = false;
  for (int i = 0; i < 2; ++i) {
    std::string name = "QUARN_COM" + std::to_string(i + 1);
    const char* choice = std::getenv(name.c_str());
    // On virtual time only what is named is plugged in: a default device cannot run there.
    if (!choice && virtual_time)
      continue;
    std::string error;
    if (!select_line(i + 1, choice, &lines[i], &error))
      fatal(error);
    if (lines[i])
      set_line_name(i + 1, choice ? choice : default_device(i + 1));
    if (plug_device(i + 1, lines[i].get()))
      devices = true;
  }

  pc::machine::MachineSetup setup;
  if (virtual_time && devices) {
    fatal("QUARN_CLOCK=virtual: only the sensor model can be plugged in on virtual time");
  }
  std::string error;
  if (!open_pass_log(&error))
    fatal(error);
  for (int i = 0; i < 2; ++i) {
    if (!plug_trace(i + 1, lines[i].get(), &setup.com[i], &error))
      fatal(error);
  }

  install_stop_signals();
  set_before_suspend(drop_held_breaks);
  if (virtual_time) {
    install_cpu(new VirtualCpu(setup));
  } else {
    pc::machine::LinePeer* const plugged[2] = {lines[0].get(), lines[1].get()};
    install_cpu(make_real_time_cpu(setup, plugged, tracing()));
  }
  if (tracing())
    cpu().set_after_run(write_traces);
  // Told the exit status, unlike atexit: the last words may change an end in success.
  at_program_end(shut_down);
}

}  // namespace pc::host

namespace {

// The kinds of line, wrapped into the help's second column.
std::string wrapped_line_kinds(std::size_t column, std::size_t width) {
  std::string kinds = pc::host::known_line_kinds(), text, row = std::string(column, ' ');
  for (std::size_t at = 0; at < kinds.size();) {
    std::size_t end = kinds.find(", ", at);
    std::string word = kinds.substr(at, end == std::string::npos ? end : end + 1 - at);
    at = end == std::string::npos ? kinds.size() : end + 2;
    if (row.size() > column && row.size() + 1 + word.size() > width) {
      text += "\n" + row;
      row = std::string(column, ' ');
    }
    row += (row.size() > column ? " " : "") + word;
  }
  return text + "\n" + row;
}

// The plugged-in kinds' own variables, "NAMES\tWHAT\n" each, as rows of the help: the names
// indented, what they are in the second column (on a row of its own when the names are long).
std::string kinds_variables(std::size_t column) {
  std::string help = pc::host::line_kinds_help(), text;
  for (std::size_t at = 0; at < help.size();) {
    std::size_t tab = help.find('\t', at), end = help.find('\n', at);
    if (tab == std::string::npos || end == std::string::npos || tab > end)
      break;
    std::string names = "  " + help.substr(at, tab - at);
    names += names.size() < column ? std::string(column - names.size(), ' ')
                                   : "\n" + std::string(column, ' ');
    text += "\n" + names + help.substr(tab + 1, end - tab - 1);
    at = end + 1;
  }
  return text;
}

}  // namespace

extern "C" const char* pc_setup_help(void) {
  static const std::string text =
      "\n\nThe machine this program runs on is set up from the environment:"
      "\n  QUARN_COM1, QUARN_COM2  what is plugged into COM1 and COM2, one of:" +
      wrapped_line_kinds(26, 79) + "\n                          (default " +
      pc::host::default_device(1) + " and " + pc::host::default_device(2) +
      ")"
      "\n  QUARN_CLOCK             real (the default) or virtual (the sensor model only)"
      "\n  QUARN_LOG               a file that gets one JSON line per sensor loaded"
      "\n  QUARN_COM1_TRACE, QUARN_COM2_TRACE"
      "\n                          a file that gets a VCD waveform of the port's wires" +
      kinds_variables(26) + "\nSee quarn(1).\n";
  return text.c_str();
}
