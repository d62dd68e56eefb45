/* Waits a few BIOS ticks (4, or the number given) and ends. Run after a loader so that the
 * emulated UART sends out the bytes still in it before DOSBox is closed: a real PC sends
 * them whether the program has ended or not. */
#include "pc/pc.h"

static uint16_t bios_ticks(void) {
  uint16_t value;
  __asm__ __volatile__("movw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovw %%fs:0x6C, %0"
                       : "=r"(value)
                       :
                       : "ax");
  return value;
}

int main(int argc, char** argv) {
  uint16_t ticks = 4;
  if (argc > 1) {
    ticks = 0;
    for (const char* c = argv[1]; *c >= '0' && *c <= '9'; c++) {
      ticks = (uint16_t)(ticks * 10 + (*c - '0'));
    }
  }
  pc_enable();
  uint16_t start = bios_ticks();
  while ((uint16_t)(bios_ticks() - start) < ticks) {
    pc_idle();
  }
  return 0;
}
