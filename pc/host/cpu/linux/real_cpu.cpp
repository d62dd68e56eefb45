#include "pc/host/cpu/linux/real_cpu.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "pc/host/cpu/bios.h"
#include "pc/host/process/console.h"
#include "pc/host/process/linux/console_wait.h"
#include "pc/host/process/stop.h"
#include "realtime/priority.h"

namespace pc::host {

namespace {

RealCpu* instance = nullptr;

// A machine has two serial ports; the console wait polls them beside at most two of its own.
constexpr std::size_t kMostLines = 2;
constexpr nfds_t kMostConsoleFds = 2;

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

[[noreturn]] void fail(const char* what) {
  fatal(std::string("machine: ") + what + " failed (errno " + std::to_string(errno) + ")");
}

}  // namespace

pc::machine::Nanos RealCpu::MonotonicClock::now() const {
  return monotonic_nanos() - start;
}

RealCpu::RealCpu(const pc::machine::MachineSetup& setup, const std::vector<FdLine*>& fd_lines,
                 bool read_at_console)
    : RealTimeProcessor(&machine_storage_),
      clock_(monotonic_nanos()),
      machine_storage_(clock_, setup),
      fd_lines_(fd_lines),
      lines_on_either_(read_at_console && !fd_lines.empty() && fd_lines.size() <= kMostLines),
      process_(getpid()),
      processor_(static_cast<pid_t>(syscall(SYS_gettid))) {
  install_bios(machine_storage_);
  machine_storage_.set_tick_elsewhere(true);
  attach_machine();
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0)
    fail("eventfd");
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ < 0)
    fail("timerfd_create");

  instance = this;
  if (lines_on_either_)
    set_console_wait(&RealCpu::console_wait);
  struct sigaction action = {};
  action.sa_handler = &RealCpu::on_interrupt;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(interrupt_signal(), &action, nullptr);
  // The signal stays unblocked on the processor from now on; the flag does the masking.
  sigset_t s = interrupt_set();
  pthread_sigmask(SIG_UNBLOCK, &s, nullptr);

  // The device thread takes no signal: they are all for the processor.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  device_ = std::thread([this] { device_loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The device thread names itself before it first waits; until then it runs nothing due.
  while (device_tid_ == 0)
    sched_yield();
  pid_t threads[2] = {device_tid_, processor_};
  realtime::raise_time_threads(threads, 2, "machine", "the processor and device threads");
  report_ = realtime::time_threads_report();

  struct sigevent tick = {};
  tick.sigev_notify = SIGEV_THREAD_ID;
  tick.sigev_signo = interrupt_signal();
  tick._sigev_un._tid = processor_;
  if (timer_create(CLOCK_MONOTONIC, &tick, &tick_timer_) != 0)
    fail("timer_create");
  tick_timer_made_ = true;
  // Absolute and periodic: the kernel keeps start + n periods, so a late signal never shifts
  // the ticks after it.
  struct itimerspec when = {};
  std::int64_t first = clock_.start + pc::machine::kTickNanos;
  when.it_value.tv_sec = first / 1000000000;
  when.it_value.tv_nsec = first % 1000000000;
  when.it_interval.tv_sec = pc::machine::kTickNanos / 1000000000;
  when.it_interval.tv_nsec = pc::machine::kTickNanos % 1000000000;
  timer_settime(tick_timer_, TIMER_ABSTIME, &when, nullptr);
}

RealCpu::~RealCpu() {
  if (lines_on_either_)
    set_console_wait(nullptr);
  halt();
  set_interrupt_flag(false);
  instance = nullptr;
  close(wake_fd_);
  close(timer_fd_);
}

void RealCpu::halt() {
  if (halting_.exchange(true))
    return;
  if (tick_timer_made_)
    timer_delete(tick_timer_);
  tick_timer_made_ = false;
  wake_device();
  if (device_.joinable())
    device_.join();
  realtime::lower_time_threads();
}

bool RealCpu::device_must_look() const {
  if (machine_storage_.has_notes() || machine_storage_.next_event() < armed_at_ ||
      polled_.size() != fd_lines_.size())
    return true;
  for (std::size_t i = 0; i < fd_lines_.size(); ++i) {
    struct pollfd now = device_poll(fd_lines_[i]);
    if (now.fd != polled_[i].fd || now.events != polled_[i].events)
      return true;
  }
  return false;
}

struct pollfd RealCpu::device_poll(const FdLine* line) const {
  short events = line->poll_events();
  if (lines_on_processor_)
    events = static_cast<short>(events & ~POLLIN);
  // Without events an open descriptor would still report a hang-up, which the processor reads.
  return {events ? line->poll_fd() : -1, events, 0};
}

void RealCpu::line_ready(FdLine* line, short revents) {
  // What was due before the descriptor became ready happens before what it brings.
  machine_storage_.run_due(clock_.now());
  line->on_ready(clock_.now(), revents);
}

void RealCpu::touch_ending() {
  if (hold_.held())
    machine_storage_.run_ticks(clock_.now());
  // A line condition the main line changed (a break, the modem lines) goes out from here, on
  // the thread that woke for the tick, instead of waking the device thread for it: one
  // wake-up per edge, which a busy host delays half as often. What was due goes first, as on
  // the device thread. Not from an interrupt routine: a line may allocate.
  if (lines_on_either_ && depth() == 0 && machine_storage_.has_notes())
    machine_storage_.run_due(clock_.now());
}

void RealCpu::before_acknowledge() {
  machine_storage_.run_ticks(clock_.now());
}

void RealCpu::pulse_ticks() {
  hold_.enter();
  lock_.lock();
  machine_storage_.run_ticks(clock_.now());
  lock_.unlock();
  hold_.leave();
}

void RealCpu::idle() {
  bool saved = interrupt_flag();
  std::uint64_t before = served();
  set_interrupt_flag(true);
  // Tested with the signal blocked and waited for with it unblocked, in one step, so that an
  // interrupt between the test and the wait is not missed.
  sigset_t s = interrupt_set(), old;
  pthread_sigmask(SIG_BLOCK, &s, &old);
  sigset_t waiting = old;
  sigdelset(&waiting, interrupt_signal());
  while (served() == before && !stop_pending() && !halting_)
    sigsuspend(&waiting);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  set_interrupt_flag(saved);
}

int RealCpu::console_wait(struct pollfd* fds, nfds_t count, int millis) {
  return instance ? instance->wait_at_console(fds, count, millis) : poll(fds, count, millis);
}

int RealCpu::wait_at_console(struct pollfd* fds, nfds_t count, int millis) {
  if (halting_ || depth() > 0 || count > kMostConsoleFds)
    return poll(fds, count, millis);
  std::int64_t deadline = millis < 0 ? -1 : monotonic_nanos() + millis * 1000000LL;
  struct pollfd all[kMostConsoleFds + kMostLines];
  nfds_t total = count + fd_lines_.size();
  int result = 0;
  for (;;) {
    for (nfds_t i = 0; i < count; ++i)
      all[i] = {fds[i].fd, fds[i].events, 0};
    // The lines' input is the processor's from here on: the device thread, which may still
    // poll it, is woken once to let it go (device_must_look sees its entries change).
    std::uint32_t token = begin_access();
    lines_on_processor_ = true;
    wake_needed_ = true;
    for (std::size_t i = 0; i < fd_lines_.size(); ++i) {
      short events = static_cast<short>(fd_lines_[i]->poll_events() & POLLIN);
      all[count + i] = {events ? fd_lines_[i]->poll_fd() : -1, events, 0};
    }
    end_access(token);

    int wait = -1;
    if (deadline >= 0) {
      std::int64_t left = deadline - monotonic_nanos();
      wait = left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
    }
    int n = poll(all, total, wait);
    if (n < 0 && errno == EINTR && !stop_pending())
      continue;  // an interrupt, served by the handler meanwhile
    if (n < 0) {
      result = -1;
      break;
    }
    for (std::size_t i = 0; i < fd_lines_.size(); ++i) {
      const struct pollfd& p = all[count + i];
      if (!p.revents)
        continue;
      token = begin_access();
      if (p.fd == fd_lines_[i]->poll_fd())
        line_ready(fd_lines_[i], p.revents);
      end_access(token);  // the interrupt the character raised is taken here
    }
    result = 0;
    for (nfds_t i = 0; i < count; ++i) {
      fds[i].revents = all[i].revents;
      if (fds[i].revents)
        ++result;
    }
    if (result > 0 || n == 0)
      break;
  }
  int saved_errno = errno;
  std::uint32_t token = begin_access();
  lines_on_processor_ = false;
  wake_needed_ = true;
  end_access(token);
  errno = saved_errno;
  return result;
}

void RealCpu::kick() {
  if (!signal_on_its_way_.exchange(true))
    syscall(SYS_tgkill, process_, processor_, interrupt_signal());
}

void RealCpu::wake_device() {
  std::uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;  // a saturated eventfd is readable anyway
}

void RealCpu::on_interrupt(int) {
  RealCpu* c = instance;
  if (!c)
    return;
  int saved_errno = errno;
  // Held, not taken, while the flag is clear or the interrupted code holds the machine;
  // the signal stays "on its way" until then, so the device thread sends no more. A tick is
  // pulsed into the PIC at once wherever the machine is free.
  c->hold_.hold();
  if (!c->hold_.in_touch()) {
    if (c->hold_.flag())
      c->take_held();
    else
      c->pulse_ticks();
  }
  errno = saved_errno;
}

void RealCpu::device_loop() {
  device_tid_ = static_cast<pid_t>(syscall(SYS_gettid));
  // Wake at the deadline, not up to the default 50 us after it: the line's character time
  // at 9600 baud is only about 1 ms.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::vector<struct pollfd> fds;
  pc::machine::Nanos timer_at = -1;  // what the timerfd is armed at; -1: not armed
  while (!halting_) {
    fds.assign({{wake_fd_, POLLIN, 0}, {timer_fd_, POLLIN, 0}});
    lock_.lock();
    machine_storage_.run_due(clock_.now());
    report_lost_line_events();
    bool presented = machine_storage_.pic().pending() >= 0;
    pc::machine::Nanos next = machine_storage_.next_event();
    wake_needed_ = false;
    armed_at_ = next;
    polled_.clear();
    for (FdLine* line : fd_lines_) {
      fds.push_back(device_poll(line));
      polled_.push_back(fds.back());
    }
    lock_.unlock();
    if (presented)
      kick();
    if (void (*hook)() = after_run_)
      hook();

    // The deadline is absolute, so a late wake-up never shifts the ticks after it.
    if (next != timer_at) {
      struct itimerspec when = {};
      if (next != pc::machine::kNever) {
        std::int64_t at = clock_.start + (next > 0 ? next : 0);
        when.it_value.tv_sec = at / 1000000000;
        when.it_value.tv_nsec = at % 1000000000;
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0)
          when.it_value.tv_nsec = 1;
      }
      timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
      timer_at = next;
    }
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0)
      continue;
    std::uint64_t drained;
    if (fds[0].revents)
      n = static_cast<int>(read(wake_fd_, &drained, sizeof drained));
    if (fds[1].revents) {
      n = static_cast<int>(read(timer_fd_, &drained, sizeof drained));
      timer_at = -1;
    }
    for (std::size_t i = 0; i < fd_lines_.size(); ++i) {
      if (!fds[i + 2].revents)
        continue;
      lock_.lock();
      // Polled before the lines went to the processor, or its descriptor changed since.
      if (fds[i + 2].fd == device_poll(fd_lines_[i]).fd)
        line_ready(fd_lines_[i], fds[i + 2].revents);
      lock_.unlock();
    }
  }
  // What the program did last (its port given back: modem lines off) still reaches the line.
  lock_.lock();
  machine_storage_.deliver();
  lock_.unlock();
}

}  // namespace pc::host
