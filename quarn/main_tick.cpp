/* The tick countdown that times every wait of the loader, kept by a routine on the BIOS user
 * timer tick (vector 1Ch) for the length of the run. */
#include "quarn/main.h"

volatile UBYTE TickerTimer;
ISR_VECTOR SaveVector0x1C;

#define USER_TICK_VECTOR 0x1C

PC_INTERRUPT_ROUTINE(TmrSrvc) {
  /* The serial port may interrupt the tick: the chained routine may take its time. */
  pc_enable();
  if (TickerTimer != 0) {
    TickerTimer = TickerTimer - 1;
  }
  pc_chain(SaveVector0x1C);
}

void TimerHook(void) {
  /* Saved before installing, so TmrSrvc never chains to an unknown routine. */
  SaveVector0x1C = pc_get_vector(USER_TICK_VECTOR);
  pc_set_vector(USER_TICK_VECTOR, PC_ISR_ADDRESS(TmrSrvc));
}

void TimerRestore(void) {
  if (SaveVector0x1C != 0) {
    pc_set_vector(USER_TICK_VECTOR, SaveVector0x1C);
  }
}
