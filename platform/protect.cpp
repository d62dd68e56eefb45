/* Critical-section primitives: the start disables interrupts and returns the flags word as it
 * found it; the end puts that word back, so sections nest and a section entered with
 * interrupts disabled leaves them disabled. */
#include "platform/protect.h"

#include "pc/pc.h"

CFLAG xProtectOnC(void) {
  CFLAG flags = pc_get_flags();
  pc_disable();
  return flags;
}

void xProtectOffC(CFLAG flags) {
  pc_set_flags(flags);
}
