/* Tries the console break on a PC (DOSBox): keys come from standard input; each is printed
 * as "key N". 'b' raises the console break as DOS does inside a console call (DOSBox
 * raises none for a redirected input). Until 'h' no stop handler is set and a break must
 * be ignored; after 'h' a break must run the handler, which gives back the tick it took and
 * returns, so that the program ends with code 2. 'q' or ESC (what the console answers once a
 * redirected input has run out) ends the program with 0. */
#include <stdio.h>

#include "pc/pc.h"

static ISR_VECTOR saved_tick;
static volatile uint16_t ticks;

PC_INTERRUPT_ROUTINE(tick_routine) {
  ticks++;
  pc_chain(saved_tick);
}

static void stop(int16_t code) {
  pc_set_vector(0x1C, saved_tick);
  printf("\nstop %d, tick given back: %s\n", code,
         pc_get_vector(0x1C) == saved_tick ? "yes" : "no");
}

int main(void) {
  saved_tick = pc_get_vector(0x1C);
  pc_set_vector(0x1C, PC_ISR_ADDRESS(tick_routine));
  for (;;) {
    int16_t key = pc_getche();
    printf(" key %d\n", key);
    if (key == 'b') {
      __asm__ __volatile__("int $0x23" : : : "memory");
    } else if (key == 'h') {
      pc_set_stop_handler(stop);
    } else if (key == 'q' || key == 27) {
      break;
    }
  }
  pc_set_vector(0x1C, saved_tick);
  return 0;
}
