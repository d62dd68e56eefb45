/* The idle step of the loader's waits. Whatever a wait tests changes only in an interrupt
 * routine or in the port service after one, so with the receive ring empty nothing can change
 * before the next interrupt: halting until then changes nothing the loader prints or sends. */
#include "platform/serial.h"
#include "quarn/main.h"

void IdleWhenQuiet(void) {
  /* Tested with interrupts off: a byte that arrives after the test wakes the halt. */
  CFLAG flags = pc_get_flags();
  pc_disable();
  if (serial_rx_char_cnt() == 0) {
    pc_idle();
  }
  pc_set_flags(flags);
}
