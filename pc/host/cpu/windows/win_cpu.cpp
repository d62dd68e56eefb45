/*
 * Runs the machine against the performance counter, with a device thread that waits on a timer, a
 * wake event and the handles of the lines. When the PIC presents an interrupt, that thread notes a
 * hold and sets an event; the processor thread serves it at its next step, at the end of a touch,
 * or when a wait in idle or key_wait is woken. Machine state is touched under the shared lock,
 * while holds and events are passed outside it.
 */
#include "pc/host/cpu/windows/win_cpu.h"

#include <mmsystem.h>

#include <cstdio>

#include "pc/host/cpu/bios.h"
#include "pc/host/process/stop.h"
#include "pc/host/process/windows/keys.h"
#include "pc/host/process/windows/stop_event.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Supplied for SDK headers that lack the name; whether the system accepts the flag is found out
// when the timer is created.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace pc::windows {

namespace {

// key_wait is a plain function pointer without an object argument, so it finds the processor here.
WinCpu* instance = nullptr;

std::int64_t qpc() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

WinCpu::QpcClock::QpcClock() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  frequency = f.QuadPart;
  start = qpc();
}

pc::machine::Nanos WinCpu::QpcClock::now() const {
  std::int64_t ticks = qpc() - start;
  // Whole seconds and the remainder are scaled apart, since ticks * 1000000000 would overflow 64
  // bits after about 15 minutes at 10 MHz. At that rate 25,000,000 ticks give 2,000,000,000 +
  // 500,000,000 ns.
  return ticks / frequency * 1000000000 + ticks % frequency * 1000000000 / frequency;
}

WinCpu::WinCpu(const pc::machine::MachineSetup& setup, const std::vector<WinLine*>& lines)
    : RealTimeProcessor(&machine_storage_), machine_storage_(clock_, setup), lines_(lines) {
  pc::host::install_bios(machine_storage_);
  attach_machine();
  // Both events reset themselves when a wait takes them, and one set before the wait begins is
  // kept, so a wake-up between a check and the wait is not lost.
  wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  irq_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Windows 10 1803 and later: a timer that wakes within a fraction of a millisecond. Older
  // systems (and Wine) have only the plain one, as fine as the system's timer period, which
  // is set to its finest for the run.
  timer_ = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_ALL_ACCESS);
  high_resolution_ = timer_ != nullptr;
  if (!timer_) {
    timeBeginPeriod(1);
    timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  }
  if (!timer_ || !wake_event_ || !irq_event_)
    pc::host::fatal("machine: cannot make its timer or events (error " +
                    std::to_string(GetLastError()) + ")");
  instance = this;
  set_key_wait(&WinCpu::key_wait);
  device_ = std::thread([this] { device_loop(); });
  bool raised = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0;
  std::snprintf(report_, sizeof report_,
                "the machine keeps time with a %s waitable timer; its threads run at %s priority",
                high_resolution_ ? "high-resolution" : "1 ms", raised ? "time-critical" : "normal");
}

// The key wait is withdrawn first, and halt joins the device thread before the handles it waits on
// are closed.
WinCpu::~WinCpu() {
  set_key_wait(nullptr);
  halt();
  set_interrupt_flag(false);
  instance = nullptr;
  CloseHandle(timer_);
  CloseHandle(wake_event_);
  CloseHandle(irq_event_);
}

// Call it on the processor thread, as it puts the calling thread's priority back. The exchange
// lets the body run once, which keeps timeEndPeriod paired with the single timeBeginPeriod.
void WinCpu::halt() {
  if (halting_.exchange(true))
    return;
  SetEvent(wake_event_);
  if (device_.joinable())
    device_.join();
  if (!high_resolution_)
    timeEndPeriod(1);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

void WinCpu::step() {
  if (hold_.due())
    take_held();
}

// Sets the flag for the wait and restores it afterwards. An event left over from an interrupt
// already served only causes one more turn of the loop, because the served count decides.
void WinCpu::idle() {
  bool saved = interrupt_flag();
  std::uint64_t before = served();
  set_interrupt_flag(true);
  HANDLE both[2] = {irq_event_, stop_event()};
  while (served() == before && !pc::host::stop_pending() && !halting_) {
    if (hold_.held()) {
      take_held();
      continue;
    }
    WaitForMultipleObjects(2, both, FALSE, INFINITE);
  }
  set_interrupt_flag(saved);
}

// Returns true only when `ready` is signalled; a stop, a timeout or a failed wait gives false. The
// interrupt event joins the wait only with a running machine and outside any interrupt routine;
// when it wakes the wait, held interrupts are served and the wait goes on for the time left.
bool WinCpu::key_wait(HANDLE ready, DWORD millis) {
  WinCpu* c = instance;
  HANDLE all[3] = {ready, stop_event(), c ? c->irq_event_ : nullptr};
  DWORD count = c && !c->halting_ && c->depth() == 0 ? 3 : 2;
  DWORD until = GetTickCount() + millis;
  for (;;) {
    if (count == 3 && c->hold_.flag() && c->hold_.held())
      c->take_held();
    // Unsigned subtraction read as signed survives the wrap of the 32-bit tick count: from
    // 0xFFFFFFF0 with 32 ms, until is 0x10, and at tick 0 there are 16 ms left.
    DWORD left = millis == INFINITE ? INFINITE : until - GetTickCount();
    if (millis != INFINITE && static_cast<LONG>(left) <= 0)
      return false;
    DWORD r = WaitForMultipleObjects(count, all, FALSE, left);
    if (r == WAIT_OBJECT_0)
      return true;
    if (r != WAIT_OBJECT_0 + 2)
      return false;
  }
}

void WinCpu::arm(pc::machine::Nanos at) {
  if (at == pc::machine::kNever) {
    CancelWaitableTimer(timer_);
    return;
  }
  // The deadline is absolute on the machine's clock: each arming is measured from now, so a
  // late wake-up never shifts the deadlines after it. Due times are in 100 ns, negative for
  // "from now".
  pc::machine::Nanos left = at - clock_.now();
  LARGE_INTEGER due;
  // Rounded up so the timer does not fire before the deadline: 250 ns left becomes -3, or 300 ns.
  // An overdue event gets -1, the shortest relative wait, as zero or more would mean an absolute
  // time.
  due.QuadPart = left > 0 ? -((left + 99) / 100) : -1;
  SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE);
}

void WinCpu::device_loop() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  std::vector<HANDLE> handles;
  std::vector<WinLine*> owners;
  // The deadline the timer is set to; -1 matches no pending setting and forces the first arming.
  pc::machine::Nanos armed = -1;
  while (!halting_) {
    handles.assign({wake_event_, timer_});
    owners.assign({nullptr, nullptr});
    lock_.lock();
    machine_storage_.run_due(clock_.now());
    for (WinLine* line : lines_)
      line->service(clock_.now(), nullptr);
    // Run again after the lines were serviced, so that the PIC state and next deadline read below
    // take in what they brought.
    machine_storage_.run_due(clock_.now());
    report_lost_line_events();
    bool presented = machine_storage_.pic().pending() >= 0;
    pc::machine::Nanos next = machine_storage_.next_event();
    wake_needed_ = false;
    for (WinLine* line : lines_) {
      HANDLE h[WinLine::kMostHandles];
      int n = line->wait_handles(h);
      for (int i = 0; i < n; ++i) {
        handles.push_back(h[i]);
        // Kept parallel to handles, so the index the wait returns also finds the line to service.
        owners.push_back(line);
      }
    }
    lock_.unlock();
    if (presented) {
      // Noted before the event is set: a processor woken by the event must find the hold, or it
      // would go back to waiting.
      hold_.hold();
      SetEvent(irq_event_);
    }
    if (void (*hook)() = after_run_)
      hook();
    if (next != armed) {
      arm(next);
      armed = next;
    }
    DWORD r =
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
    // The timer fires once per arming, so it must be set again even if the next deadline equals
    // the last.
    if (r == WAIT_OBJECT_0 + 1)
      armed = -1;
    if (r >= WAIT_OBJECT_0 + 2 && r < WAIT_OBJECT_0 + handles.size()) {
      std::size_t i = r - WAIT_OBJECT_0;
      lock_.lock();
      // What was due before the device became ready happens before what it brings.
      machine_storage_.run_due(clock_.now());
      owners[i]->service(clock_.now(), handles[i]);
      lock_.unlock();
    }
  }
  // What the program did last (its port given back: modem lines off) still reaches the line.
  lock_.lock();
  machine_storage_.deliver();
  lock_.unlock();
}

}  // namespace pc::windows
