/* Interrupt routines of the DOS build (included by pc/pc.h).
 *
 * PC_INTERRUPT_ROUTINE(name) declares the body `name` and emits its entry stub `name_entry`,
 * whose far address PC_ISR_ADDRESS(name) gives. The stub saves every register of the
 * interrupted code (all eight 32-bit ones and DS, ES, FS, GS), loads the program's segment
 * (one segment holds code, data and stacks) into DS and ES, switches to a stack of the
 * routine's own and calls the body; code from g++ -m16 addresses the stack through all of
 * ESP, so the stack's ESP has a top half of 0 whatever the interrupted code had there. On
 * return it puts everything back and ends with IRET, or, when the body ended with pc_chain,
 * jumps far to the chained routine with every register as on entry and the return frame on
 * the interrupted stack.
 *
 * Each routine has its own stack, so routines may interrupt one another (the tick routine
 * runs with interrupts enabled); a routine must not interrupt itself, which the 8259 rules
 * out until the routine has sent its end of interrupt.
 *
 * Works both as `PC_INTERRUPT_ROUTINE(x) {...}` and `static PC_INTERRUPT_ROUTINE(x) {...}`
 * (the first declaration of the expansion takes the storage class), and as a declaration
 * `PC_INTERRUPT_ROUTINE(x);` in a header: a translation unit emits the stub once, in
 * sections of its own that the link drops where the stub's address is not taken. */
#ifndef PC_DOS_ISR_H
#define PC_DOS_ISR_H

#include <stdint.h>

#define PC_ISR_STACK_BYTES 2048

/* The routine that the body's pc_chain asked for, taken over by the stub with interrupts
 * off; 0 when the body returned normally. */
extern "C" volatile uint32_t pc_dos_chain_target;

#define PC_DOS_STR2(x) #x
#define PC_DOS_STR(x) PC_DOS_STR2(x)

/* The frame slot keeps the interrupted SS:ESP (ESP first, as LSS reads it); the chain slot
 * the far address to jump to, read through CS once DS is the interrupted code's again. */
// clang-format off
#define PC_DOS_ISR_STUB(name)                                            \
  __asm__(".ifndef " #name "_entry\n"                                    \
          ".pushsection .bss." #name "_isr, \"aw\", @nobits\n"           \
          ".balign 4\n"                                                  \
          #name "_frame: .skip 8\n"                                      \
          #name "_chain: .skip 4\n"                                      \
          ".balign 16\n"                                                 \
          #name "_stack: .skip " PC_DOS_STR(PC_ISR_STACK_BYTES) "\n"     \
          ".popsection\n"                                                \
          ".pushsection .text." #name "_entry, \"ax\", @progbits\n"      \
          ".code16\n"                                                    \
          #name "_entry:\n"                                              \
          "pushal\n"                                                     \
          "pushw %ds\n"                                                  \
          "pushw %es\n"                                                  \
          "pushw %fs\n"                                                  \
          "pushw %gs\n"                                                  \
          "movw %cs, %ax\n"                                              \
          "movw %ax, %ds\n"                                              \
          "movw %ax, %es\n"                                              \
          "movl %esp, " #name "_frame\n"                                 \
          "movw %ss, " #name "_frame+4\n"                                \
          "movw %ax, %ss\n"                                              \
          "movl $" #name "_stack+" PC_DOS_STR(PC_ISR_STACK_BYTES) ", %esp\n" \
          "cld\n"                                                        \
          "calll " #name "_body\n"                                       \
          "cli\n"                                                        \
          "lssl " #name "_frame, %esp\n"                                 \
          "movl pc_dos_chain_target, %eax\n"                             \
          "testl %eax, %eax\n"                                           \
          "jnz 1f\n"                                                     \
          "popw %gs\n"                                                   \
          "popw %fs\n"                                                   \
          "popw %es\n"                                                   \
          "popw %ds\n"                                                   \
          "popal\n"                                                      \
          "iret\n"                                                       \
          "1:\n"                                                         \
          "movl %eax, " #name "_chain\n"                                 \
          "movl $0, pc_dos_chain_target\n"                               \
          "popw %gs\n"                                                   \
          "popw %fs\n"                                                   \
          "popw %es\n"                                                   \
          "popw %ds\n"                                                   \
          "popal\n"                                                      \
          "ljmpw *%cs:" #name "_chain\n"                                 \
          ".code16gcc\n"                                                 \
          ".popsection\n"                                                \
          ".endif\n")
// clang-format on

#define PC_INTERRUPT_ROUTINE(name)                              \
  void name(void) __asm__(#name "_body") __attribute__((used)); \
  void name##_entry(void) __asm__(#name "_entry");              \
  PC_DOS_ISR_STUB(name);                                        \
  void name(void)

/* The far address of an entry stub: the program's one segment and the stub's offset. */
static inline uint32_t pc_dos_far_address(void (*entry)(void)) {
  uint16_t segment;
  __asm__("movw %%cs, %0" : "=r"(segment));
  return ((uint32_t)segment << 16) | (uint16_t)(uintptr_t)entry;
}

#define PC_ISR_ADDRESS(name) pc_dos_far_address(&name##_entry)

#endif
