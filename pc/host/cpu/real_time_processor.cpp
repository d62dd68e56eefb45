/*
 * Puts off interrupts that arrive while the flag is clear or the machine is being touched, and
 * serves them when the flag goes on or the outermost touch ends. Each touch counts itself in
 * before locking and out after unlocking, so nothing is served with the lock held.
 */
#include "pc/host/cpu/real_time_processor.h"

namespace pc::host {

void RealTimeProcessor::attach_machine() {
  machine().set_waker(&RealTimeProcessor::on_wake, this);
  machine().set_receive_grace(kReceiveGrace);
}

void RealTimeProcessor::on_wake(void* self) {
  static_cast<RealTimeProcessor*>(self)->wake_needed_ = true;
}

void RealTimeProcessor::set_interrupt_flag(bool on) {
  if (hold_.set_flag(on))
    take_held();
}

std::uint32_t RealTimeProcessor::begin_access() {
  hold_.enter();
  lock_.lock();
  return 0;
}

int RealTimeProcessor::close_touch(bool presented) {
  bool wake = wake_needed_ && device_must_look();
  wake_needed_ = false;
  lock_.unlock();
  // Must follow the unlock: once the count is zero a held interrupt may be taken, and that locks
  // the same mutex.
  int depth = hold_.leave(presented);
  if (wake)
    wake_device();
  return depth;
}

void RealTimeProcessor::end_access(std::uint32_t) {
  touch_ending();
  int depth = close_touch(machine().pic().pending() >= 0);
  if (depth == 0 && hold_.flag() && hold_.held())
    take_held();
}

void RealTimeProcessor::take_held() {
  // The hold is cleared before the PIC is drained, so one noted meanwhile brings another pass.
  while (hold_.take()) {
    hold_taken();
    for (;;) {
      hold_.enter();
      lock_.lock();
      before_acknowledge();
      int vector = machine().pic().acknowledge();
      close_touch(false);
      if (vector < 0)
        break;
      serve(vector);
    }
  }
}

}  // namespace pc::host
