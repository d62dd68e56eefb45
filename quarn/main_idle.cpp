/* The idle step of the loader's waits. What a wait tests (TickerTimer, the transmit count, the
 * report flags) changes only in an interrupt routine or in the port service that follows it.
 * So when neither count has moved since the wait last looked and no byte waits to be served,
 * nothing can change before the next interrupt, and halting until then changes nothing the
 * loader prints or sends. */
#include "platform/serial.h"
#include "quarn/main.h"

static UBYTE seen_ticker;
static INT16 seen_tx_count;

void IdleWhenQuiet(void) {
  /* Tested with interrupts off: an interrupt after the test ends the halt at once. */
  CFLAG flags = pc_get_flags();
  pc_disable();
  if (TickerTimer == seen_ticker && serial_tx_char_cnt() == seen_tx_count &&
      serial_rx_char_cnt() == 0) {
    pc_idle();
  }
  seen_ticker = TickerTimer;
  seen_tx_count = serial_tx_char_cnt();
  pc_set_flags(flags);
}
