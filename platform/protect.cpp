/* Critical-section primitives: they save and put back the processor's flags word, the
 * interrupt flag with it. Taking the word changes nothing. */
#include "platform/protect.h"

#include "pc/pc.h"

CFLAG xProtectOnC(void) {
  return pc_get_flags();
}

void xProtectOffC(CFLAG flags) {
  pc_set_flags(flags);
}
