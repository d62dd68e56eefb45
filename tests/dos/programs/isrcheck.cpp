/* Tries the interrupt entry stubs, pc_chain and the flags calls on a PC (DOSBox): every
 * register of the interrupted code comes back as it was, the body runs on its own stack in
 * the program's segment, a chained routine sees the interrupted state and the return frame,
 * the tick chain reaches the routine it replaced, routines nest. Prints "PASS name" or
 * "FAIL name: detail" per check, then "DONE"; exits with 1 when a check failed. */
#include <stdio.h>

#include "pc/pc.h"

// The probes and the recorder store into this by numeric offset (eax at 0, esp at 28, ds at 32,
// flags at 40), so the order and sizes of the fields and the packing must match the assembly
// below.
struct Regs {
  uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp;
  uint16_t ds, es, fs, gs, flags;
} __attribute__((packed));

/* Filled by the probes: the registers right before and after the INT, and what the raw
 * chain target saw on entry. */
Regs probe_after __asm__("probe_after");
// ESP as the probe has it at the INT, its top half replaced by 5A5Ah; this is the value the checks
// compare with.
uint32_t probe_before_esp __asm__("probe_before_esp");
// The probe's real ESP, reloaded after the INT so that its pushed registers can be popped whatever
// the interrupt did to ESP.
uint32_t probe_saved_esp __asm__("probe_saved_esp");
Regs recorded __asm__("recorded");
// Counted by raw_tick through CS, so it needs no particular DS; volatile because it changes behind
// the compiler's back.
volatile uint16_t raw_ticks __asm__("raw_ticks");

// The digits in the name are the hexadecimal vector that the probe raises. Every probe writes the
// same probe_after and probe_before_esp, so its results must be checked before the next probe
// runs.
void probe_60(void) __asm__("probe_60");
void probe_61(void) __asm__("probe_61");
void probe_62(void) __asm__("probe_62");
void probe_63(void) __asm__("probe_63");
void recorder(void) __asm__("recorder");
void raw_tick(void) __asm__("raw_tick");

/* A probe loads every register with a pattern (ESP's top half too), raises the interrupt,
 * and stores every register as the interrupt left it, through CS since DS is a pattern. */
__asm__(
    ".pushsection .text\n"
    ".code16\n"
    ".macro PROBE vec\n"
    "probe_\\vec:\n"
    "pushal\n"
    "pushw %ds\n"
    "pushw %es\n"
    "pushw %fs\n"
    "pushw %gs\n"
    "movl %esp, %cs:probe_saved_esp\n"
    "movl %esp, %cs:probe_before_esp\n"
    "movw $0x5A5A, %cs:probe_before_esp+2\n"
    "movl %cs:probe_before_esp, %esp\n"
    "movl $0xA1A2A3A4, %eax\n"
    "movl $0xB1B2B3B4, %ebx\n"
    "movl $0xC1C2C3C4, %ecx\n"
    "movl $0xD1D2D3D4, %edx\n"
    "movl $0x51525354, %esi\n"
    "movl $0xE1E2E3E4, %edi\n"
    "movl $0x8B8A8988, %ebp\n"
    "pushw $0x2222\n"
    "popw %es\n"
    "pushw $0x3333\n"
    "popw %fs\n"
    "pushw $0x4444\n"
    "popw %gs\n"
    "pushw $0x1111\n"
    "popw %ds\n"
    "int $0x\\vec\n"
    "movl %eax, %cs:probe_after+0\n"
    "movl %ebx, %cs:probe_after+4\n"
    "movl %ecx, %cs:probe_after+8\n"
    "movl %edx, %cs:probe_after+12\n"
    "movl %esi, %cs:probe_after+16\n"
    "movl %edi, %cs:probe_after+20\n"
    "movl %ebp, %cs:probe_after+24\n"
    "movl %esp, %cs:probe_after+28\n"
    "movw %ds, %cs:probe_after+32\n"
    "movw %es, %cs:probe_after+34\n"
    "movw %fs, %cs:probe_after+36\n"
    "movw %gs, %cs:probe_after+38\n"
    "pushfw\n"
    "popw %cs:probe_after+40\n"
    "movl %cs:probe_saved_esp, %esp\n"
    "popw %gs\n"
    "popw %fs\n"
    "popw %es\n"
    "popw %ds\n"
    "popal\n"
    "retl\n"
    ".endm\n"
    "PROBE 60\n"
    "PROBE 61\n"
    "PROBE 62\n"
    "PROBE 63\n"
    /* A chain target that only records what it was entered with. */
    "recorder:\n"
    "movl %eax, %cs:recorded+0\n"
    "movl %ebx, %cs:recorded+4\n"
    "movl %ecx, %cs:recorded+8\n"
    "movl %edx, %cs:recorded+12\n"
    "movl %esi, %cs:recorded+16\n"
    "movl %edi, %cs:recorded+20\n"
    "movl %ebp, %cs:recorded+24\n"
    "movl %esp, %cs:recorded+28\n"
    "movw %ds, %cs:recorded+32\n"
    "movw %es, %cs:recorded+34\n"
    "movw %fs, %cs:recorded+36\n"
    "movw %gs, %cs:recorded+38\n"
    "pushfw\n"
    "popw %cs:recorded+40\n"
    "iret\n"
    /* Stands for the routine that was on the tick before: counts and returns. */
    "raw_tick:\n"
    "incw %cs:raw_ticks\n"
    "iret\n"
    ".code16gcc\n"
    ".popsection\n");

static int failures;

static void check(const char* name, int ok, const char* detail) {
  if (ok) {
    printf("PASS %s\n", name);
  } else {
    printf("FAIL %s: %s\n", name, detail);
    failures++;
  }
}

// The stack pointer is a parameter because the right value depends on where the registers were
// taken: unchanged after the interrupt, lower by the return frame inside a chain target. The flags
// are left to the callers.
static int same_as_patterns(const Regs* r, uint32_t esp) {
  return r->eax == 0xA1A2A3A4 && r->ebx == 0xB1B2B3B4 && r->ecx == 0xC1C2C3C4 &&
         r->edx == 0xD1D2D3D4 && r->esi == 0x51525354 && r->edi == 0xE1E2E3E4 &&
         r->ebp == 0x8B8A8988 && r->esp == esp && r->ds == 0x1111 && r->es == 0x2222 &&
         r->fs == 0x3333 && r->gs == 0x4444;
}

static void show(const char* what, const Regs* r) {
  printf("  %s: eax %x ebx %x ecx %x edx %x esi %x edi %x ebp %x esp %x\n", what, r->eax, r->ebx,
         r->ecx, r->edx, r->esi, r->edi, r->ebp, r->esp);
  printf("  %s: ds %04x es %04x fs %04x gs %04x flags %04x\n", what, r->ds, r->es, r->fs, r->gs,
         r->flags);
}

// Judges the latest probe. The interrupt flag must be set as well: main turns interrupts on before
// the first probe, INT clears the flag, and only a return that restores the pushed flags brings it
// back.
static void check_restored(const char* name) {
  int ok =
      same_as_patterns(&probe_after, probe_before_esp) && (probe_after.flags & PC_FLAG_IF) != 0;
  check(name, ok, "registers after the interrupt differ from before");
  if (!ok) {
    show("after", &probe_after);
  }
}

static uint16_t program_segment(void) {
  uint16_t cs;
  __asm__("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// The low word of the BIOS tick count at 0040:006C, a clock that does not depend on the routines
// under test. Callers subtract in 16 bits, so a wrap does no harm: from FFFEh to 0003h is 5 ticks.
static uint16_t bios_tick_low(void) {
  uint16_t value;
  __asm__ __volatile__("movw $0x40, %%ax\n\tmovw %%ax, %%fs\n\tmovw %%fs:0x6C, %0"
                       : "=r"(value)
                       :
                       : "ax");
  return value;
}

/* What the bodies saw, and that they ran. */
static volatile uint32_t body_esp;
static volatile uint16_t body_ss, body_ds, body_es;
static volatile int16_t probe_calls, chain_calls, null_chain_calls, nest_ticks;
// Polled in wait loops while tick_routine increments it; without volatile the compiler could read
// it once and loop on the old value.
static volatile uint16_t our_ticks;
static ISR_VECTOR saved_tick;

// The lowest address of probe_routine's stack, against which check_body_context measures the ESP
// that the body saw.
extern uint8_t probe_routine_stack[] __asm__("probe_routine_stack");

/* The registers that a body may change without telling the compiler's caller. */
#define SPOIL_SCRATCH()             \
  __asm__ __volatile__(             \
      "movl $0x0BADF00D, %%eax\n\t" \
      "movl %%eax, %%ecx\n\t"       \
      "movl %%eax, %%edx\n\t"       \
      "movw %%ax, %%fs\n\t"         \
      "movw %%ax, %%gs"             \
      :                             \
      :                             \
      : "eax", "ecx", "edx")

// Samples its stack and segments, then overwrites the scratch registers: one that is not restored
// on the way out shows up in probe_after as 0BADF00Dh, or F00Dh for FS and GS.
PC_INTERRUPT_ROUTINE(probe_routine) {
  uint32_t esp;
  uint16_t ss, ds, es;
  __asm__ __volatile__("movl %%esp, %0\n\tmovw %%ss, %1\n\tmovw %%ds, %2\n\tmovw %%es, %3"
                       : "=r"(esp), "=r"(ss), "=r"(ds), "=r"(es));
  body_esp = esp;
  body_ss = ss;
  body_ds = ds;
  body_es = es;
  probe_calls++;
  SPOIL_SCRATCH();
}

// The registers are spoiled before chaining, so the recorder finds the probe's patterns only if
// pc_chain's path puts them back first. The recorder's IRET then returns straight to the probe.
PC_INTERRUPT_ROUTINE(chain_routine) {
  chain_calls++;
  SPOIL_SCRATCH();
  pc_chain(pc_dos_far_address(&recorder));
}

// With 0 there is no next routine whose IRET could end the interrupt, so the return to the probe
// must happen without one.
PC_INTERRUPT_ROUTINE(null_chain_routine) {
  null_chain_calls++;
  SPOIL_SCRATCH();
  pc_chain(0);
}

PC_INTERRUPT_ROUTINE(tick_routine) {
  pc_enable();
  our_ticks++;
  pc_chain(saved_tick);
}

/* Waits for a tick inside an interrupt routine: the tick routine must nest on its own. */
PC_INTERRUPT_ROUTINE(nest_routine) {
  // INT enters with interrupts off; they go on here so that the timer can interrupt this body.
  pc_enable();
  uint16_t start = our_ticks;
  uint16_t bios_start = bios_tick_low();
  // One tick of our own is enough. The limit of 5 BIOS ticks ends the wait if tick_routine is not
  // reached, which leaves nest_ticks at 0 and fails the check instead of hanging.
  while (our_ticks == start && (uint16_t)(bios_tick_low() - bios_start) < 5) {
    pc_idle();
  }
  nest_ticks = (int16_t)(our_ticks - start);
  SPOIL_SCRATCH();
}

// Relies on probe_60 having been raised exactly once. The top half of ESP must be 0 although the
// probe raised the interrupt with 5A5Ah there. The upper bound is inclusive because an empty stack
// points just past its last byte.
static void check_body_context(void) {
  uint32_t bottom = (uint32_t)(uintptr_t)probe_routine_stack;
  int ok = probe_calls == 1 && body_ss == program_segment() && body_ds == program_segment() &&
           body_es == program_segment() && (body_esp >> 16) == 0 && body_esp > bottom &&
           body_esp <= bottom + PC_ISR_STACK_BYTES;
  check("body runs on its own stack in the program's segment", ok, "wrong stack or segment");
  if (!ok) {
    printf("  calls %d ss %04x ds %04x es %04x esp %x stack %x\n", probe_calls, body_ss, body_ds,
           body_es, body_esp, bottom);
  }
}

static void check_chain(void) {
  probe_61();
  // INT pushes FLAGS, CS and IP, 2 bytes each, so the target must see ESP 6 below the probe's:
  // 5A5A0F00h would become 5A5A0EFAh. INT also clears the interrupt flag, hence the test for 0.
  int target_ok = chain_calls == 1 && same_as_patterns(&recorded, probe_before_esp - 6) &&
                  (recorded.flags & PC_FLAG_IF) == 0;
  check("chain target entered with the interrupted state and frame, interrupts off", target_ok,
        "chain target saw other registers");
  if (!target_ok) {
    show("target", &recorded);
    printf("  probe esp %x\n", probe_before_esp);
  }
  check_restored("chain target returns to the interrupted code");
}

// All readings are taken before anything is printed, so no console call comes between setting the
// flag and reading it. Interrupts are on again at the end, as the later probes need.
static void check_flags(void) {
  pc_disable();
  uint16_t off = pc_get_flags();
  pc_idle();
  uint16_t after_idle_off = pc_get_flags();
  pc_set_flags(off | PC_FLAG_IF);
  uint16_t on = pc_get_flags();
  pc_idle();
  uint16_t after_idle_on = pc_get_flags();
  pc_set_flags(off);
  uint16_t off_again = pc_get_flags();
  pc_enable();
  check("flags word carries the interrupt flag",
        (off & PC_FLAG_IF) == 0 && (on & PC_FLAG_IF) != 0 && (off_again & PC_FLAG_IF) == 0,
        "interrupt flag not as set");
  check("idle returns with the interrupt flag as on entry",
        (after_idle_off & PC_FLAG_IF) == 0 && (after_idle_on & PC_FLAG_IF) != 0,
        "interrupt flag changed by idle");
}

static void check_tick_chain(void) {
  ISR_VECTOR original = pc_get_vector(0x1C);
  ISR_VECTOR raw = pc_dos_far_address(&raw_tick);
  // raw_tick goes in first to be the "replaced" routine, since its calls can be counted.
  // saved_tick must be set before tick_routine takes the vector, because the next tick already
  // chains through it.
  pc_set_vector(0x1C, raw);
  saved_tick = pc_get_vector(0x1C);
  check("vector set and read back", saved_tick == raw, "vector read back differs");
  pc_set_vector(0x1C, PC_ISR_ADDRESS(tick_routine));

  // Interrupts are off while the three counters are read, so that no tick falls between the
  // readings and makes them disagree.
  pc_disable();
  uint16_t raw0 = raw_ticks, ours0 = our_ticks, bios0 = bios_tick_low();
  pc_enable();
  // Waits for 10 ticks of our own, about half a second at 18.2 ticks a second, and gives up after
  // 40 BIOS ticks.
  while ((uint16_t)(our_ticks - ours0) < 10 && (uint16_t)(bios_tick_low() - bios0) < 40) {
    pc_idle();
  }
  // Raised while tick_routine is still on the vector and before the final readings, so ticks that
  // arrive inside nest_routine are in the totals too.
  probe_63();
  pc_disable();
  uint16_t raw1 = raw_ticks, ours1 = our_ticks, bios1 = bios_tick_low();
  pc_enable();
  pc_set_vector(0x1C, original);

  uint16_t ours = (uint16_t)(ours1 - ours0);
  uint16_t bios = (uint16_t)(bios1 - bios0);
  // Each tick of ours must have reached raw_tick exactly once, while the BIOS count may be one
  // off: with 11 of ours, raw must be 11 and bios 10 to 12.
  check("tick routine chains to the routine it replaced",
        ours >= 10 && (uint16_t)(raw1 - raw0) == ours && bios >= ours - 1 && bios <= ours + 1,
        "tick counts differ");
  if (ours < 10 || (uint16_t)(raw1 - raw0) != ours) {
    printf("  ours %u raw %u bios %u\n", ours, (uint16_t)(raw1 - raw0), bios);
  }
  check("a routine is interrupted by another on its own stack", nest_ticks >= 1,
        "no tick inside the routine");
  check_restored("registers kept across nested routines");
}

int main(void) {
  ISR_VECTOR saved[4];
  // The vectors belong to the whole machine and DOS does not put these back at exit, so they are
  // saved here and restored at the end; otherwise they would point into memory the program has
  // given up.
  for (int i = 0; i < 4; i++) {
    saved[i] = pc_get_vector((uint8_t)(0x60 + i));
  }
  pc_set_vector(0x60, PC_ISR_ADDRESS(probe_routine));
  pc_set_vector(0x61, PC_ISR_ADDRESS(chain_routine));
  pc_set_vector(0x62, PC_ISR_ADDRESS(null_chain_routine));
  pc_set_vector(0x63, PC_ISR_ADDRESS(nest_routine));
  // Needed before the first probe, since check_restored expects the interrupt flag set in the
  // interrupted code.
  pc_enable();

  probe_60();
  check_restored("registers kept across a routine");
  check_body_context();
  check_chain();
  probe_62();
  check("chaining to no routine returns", null_chain_calls == 1, "routine not run");
  check_restored("registers kept when chaining to no routine");
  check_flags();
  check_tick_chain();

  for (int i = 0; i < 4; i++) {
    pc_set_vector((uint8_t)(0x60 + i), saved[i]);
  }
  printf("DONE\n");
  return failures == 0 ? 0 : 1;
}
