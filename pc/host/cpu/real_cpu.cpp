/*
 * Runs the machine against the monotonic clock with two threads. The device thread runs due
 * events, polls the line descriptors and a timer, and signals the processor thread when the PIC
 * presents an interrupt; the signal handler there acknowledges and serves until none is left. Both
 * sides reach the machine under one mutex, and what has to be passed on (a signal, a wake-up) is
 * noted under it and sent after it is released. Construction installs the handler before the
 * device thread starts, and destruction joins that thread before closing its descriptors.
 */
#include "pc/host/cpu/real_cpu.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "pc/host/cpu/bios.h"
#include "pc/host/process/stop.h"

namespace pc::host {

namespace {

// A signal handler gets no object pointer, so on_interrupt finds the machine here; null makes it
// return at once.
RealCpu* instance = nullptr;

// How long a line peer's character may wait for the program to read the one before: longer
// than a busy host keeps the receive routine from running, well short of a tick.
constexpr pc::machine::Nanos kReceiveGrace = 20000000;

int interrupt_signal() {
  return SIGRTMIN;
}

sigset_t interrupt_set() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, interrupt_signal());
  return s;
}

std::int64_t monotonic_nanos() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Call it straight after the failing call, before anything else can change errno.
[[noreturn]] void fail(const char* what) {
  fatal(std::string("machine: ") + what + " failed (errno " + std::to_string(errno) + ")");
}

}  // namespace

pc::machine::Nanos RealCpu::MonotonicClock::now() const {
  return monotonic_nanos() - start;
}

RealCpu::RealCpu(const pc::machine::MachineSetup& setup, const std::vector<FdLine*>& fd_lines)
    : Cpu(&machine_storage_),
      clock_(monotonic_nanos()),
      machine_storage_(clock_, setup),
      fd_lines_(fd_lines),
      processor_(pthread_self()) {
  install_bios(machine_storage_);
  machine_storage_.set_waker(&RealCpu::on_wake, this);
  machine_storage_.set_receive_grace(kReceiveGrace);
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0)
    fail("eventfd");
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ < 0)
    fail("timerfd_create");

  // The order matters: the instance, then the handler, then the device thread. A real-time signal
  // that arrives with no handler installed ends the process.
  instance = this;
  struct sigaction action = {};
  action.sa_handler = &RealCpu::on_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(interrupt_signal(), &action, nullptr);

  // The device thread takes no signal: they are all for the processor.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  device_ = std::thread([this] { device_loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  set_interrupt_flag(true);
}

// Belongs on the processor thread, since the flag is the calling thread's own signal mask. Joining
// first means no new signal and no use of the descriptors; blocking the signal then keeps the
// handler out while the instance goes.
RealCpu::~RealCpu() {
  halt();
  set_interrupt_flag(false);
  instance = nullptr;
  close(wake_fd_);
  close(timer_fd_);
}

void RealCpu::halt() {
  if (halting_.exchange(true))
    return;
  wake_device();
  if (device_.joinable())
    device_.join();
}

// With a null set, pthread_sigmask changes nothing and only reports the current mask.
bool RealCpu::interrupt_flag() const {
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  return !sigismember(&current, interrupt_signal());
}

void RealCpu::set_interrupt_flag(bool on) {
  sigset_t s = interrupt_set();
  pthread_sigmask(on ? SIG_UNBLOCK : SIG_BLOCK, &s, nullptr);
}

// The token records whether the signal was unblocked before: 1 if so, 0 if it was blocked already.
// A touch made with the flag clear gets 0, so end_access leaves the flag clear.
std::uint32_t RealCpu::begin_access() {
  sigset_t s = interrupt_set(), old;
  pthread_sigmask(SIG_BLOCK, &s, &old);
  lock_.lock();
  return sigismember(&old, interrupt_signal()) ? 0 : 1;
}

// The PIC and wake_needed_ are read while the lock is still held. A kick made here stays pending
// while the signal is blocked; unblocking it last lets the handler run before this returns, so an
// interrupt raised by a port write is taken before the program goes on.
void RealCpu::end_access(std::uint32_t token) {
  bool presented = machine_storage_.pic().pending() >= 0;
  bool wake = wake_needed_;
  wake_needed_ = false;
  lock_.unlock();
  if (presented)
    kick();
  if (wake)
    wake_device();
  if (token)
    set_interrupt_flag(true);
}

// Waits until an interrupt has been served, even if the caller had the flag clear. The signal is
// blocked before the count is read, and sigsuspend unblocks it and sleeps in one step; otherwise a
// signal landing between the check and the sleep would be missed.
void RealCpu::idle() {
  sigset_t s = interrupt_set(), old;
  pthread_sigmask(SIG_BLOCK, &s, &old);
  std::uint64_t before = served();
  sigset_t waiting = old;
  sigdelset(&waiting, interrupt_signal());
  while (served() == before && !stop_pending() && !halting_)
    sigsuspend(&waiting);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Real-time signals queue up, so the flag keeps repeated calls from stacking them: one signal is
// enough, as the handler drains the PIC.
void RealCpu::kick() {
  if (!signal_on_its_way_.exchange(true))
    pthread_kill(processor_, interrupt_signal());
}

void RealCpu::wake_device() {
  std::uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;  // a saturated eventfd is readable anyway
}

void RealCpu::on_wake(void* self) {
  static_cast<RealCpu*>(self)->wake_needed_ = true;
}

void RealCpu::on_interrupt(int) {
  RealCpu* c = instance;
  if (!c)
    return;
  int saved_errno = errno;
  // Cleared before the PIC is read: an interrupt presented after the last acknowledge then sends a
  // new signal instead of being taken for covered by this one.
  c->signal_on_its_way_ = false;
  for (;;) {
    c->lock_.lock();
    int vector = c->machine_storage_.pic().acknowledge();
    // Released before serving, because a routine that calls pc_inp or pc_outp takes this
    // non-recursive mutex again.
    c->lock_.unlock();
    if (vector < 0)
      break;
    c->serve(vector);
  }
  errno = saved_errno;
}

void RealCpu::device_loop() {
  // Wake at the deadline, not up to the default 50 us after it: the line's character time
  // at 9600 baud is only about 1 ms.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::vector<struct pollfd> fds;
  while (!halting_) {
    // Slots 0 and 1 are fixed, so the descriptor of line i is at i + 2. The list is rebuilt on
    // each pass because the events a line waits for may change.
    fds.assign({{wake_fd_, POLLIN, 0}, {timer_fd_, POLLIN, 0}});
    lock_.lock();
    machine_storage_.run_due(clock_.now());
    report_lost_line_events();
    bool presented = machine_storage_.pic().pending() >= 0;
    pc::machine::Nanos next = machine_storage_.next_event();
    // The run and the next deadline just read already cover whatever was asked for so far.
    wake_needed_ = false;
    for (FdLine* line : fd_lines_)
      fds.push_back({line->poll_fd(), line->poll_events(), 0});
    lock_.unlock();
    if (presented)
      kick();
    if (void (*hook)() = after_run_)
      hook();

    // The deadline is absolute, so a late wake-up never shifts the ticks after it.
    struct itimerspec when = {};
    if (next != pc::machine::kNever) {
      // Machine time becomes CLOCK_MONOTONIC time: with start 3,000,000,000 and next 55,000,000,
      // the timer is set to 3 s and 55,000,000 ns. With kNever the value stays zero, which disarms
      // it.
      std::int64_t at = clock_.start + (next > 0 ? next : 0);
      when.it_value.tv_sec = at / 1000000000;
      when.it_value.tv_nsec = at % 1000000000;
      // A zero it_value would disarm the timer instead of firing at once.
      if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
        when.it_value.tv_nsec = 1;
    }
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0)
      continue;
    // Reading resets the eventfd and the timerfd; left unread, they would stay readable and poll
    // would return at once on each pass.
    std::uint64_t drained;
    if (fds[0].revents)
      n = static_cast<int>(read(wake_fd_, &drained, sizeof drained));
    if (fds[1].revents)
      n = static_cast<int>(read(timer_fd_, &drained, sizeof drained));
    for (std::size_t i = 0; i < fd_lines_.size(); ++i) {
      if (!fds[i + 2].revents)
        continue;
      lock_.lock();
      // Events already due are run before the line's news, so they keep their order in time.
      machine_storage_.run_due(clock_.now());
      fd_lines_[i]->on_ready(clock_.now(), fds[i + 2].revents);
      lock_.unlock();
    }
  }
  // What the program did last (its port given back: modem lines off) still reaches the line.
  lock_.lock();
  machine_storage_.deliver();
  lock_.unlock();
}

}  // namespace pc::host
