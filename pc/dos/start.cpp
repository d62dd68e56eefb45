/* Program start on DOS: the entry point at offset 100h of the program's one segment, the
 * argument list from the PSP, the console break, and the call of main.
 *
 * The MZ header (see program.ld) starts the program with CS and SS on the PSP, the layout of
 * a tiny-model program: code, data, the stacks and the PSP share one segment. */
#include <stddef.h>

#include "pc/pc.h"

int main(int argc, char** argv);

extern "C" void pc_dos_start(void) __asm__("pc_dos_start") __attribute__((used, noreturn));

__asm__(
    ".pushsection .text.start, \"ax\"\n"
    ".code16\n"
    ".globl _start\n"
    "_start:\n"
    "movw %cs, %ax\n"
    "movw %ax, %ds\n"
    "movw %ax, %es\n"
    "movw %ax, %ss\n"
    "movl $__stack_top, %esp\n"
    /* DOS does not clear the memory beyond the load image. */
    "movw $__bss_start, %di\n"
    "movw $__bss_end, %cx\n"
    "subw %di, %cx\n"
    "xorb %al, %al\n"
    "cld\n"
    "rep stosb\n"
    "calll pc_dos_start\n"
    ".code16gcc\n"
    ".popsection\n");

/* The PSP, at offset 0 of the program's segment. Read through a pointer the compiler cannot
 * see the value of, since a constant address this low would look like a null pointer. */
static const uint8_t* psp(void) {
  const uint8_t* p;
  __asm__("xorl %0, %0" : "=r"(p));
  return p;
}

static uint8_t peek_far(uint16_t segment, uint16_t offset) {
  uint8_t value;
  __asm__ __volatile__("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                       : "=q"(value)
                       : "r"(segment), "b"(offset));
  return value;
}

#define PSP_ENVIRONMENT 0x2C
#define PSP_TAIL_LENGTH 0x80
#define PSP_TAIL 0x81
#define MAX_ARGS 66
#define PROGRAM_PATH_MAX 80
#define ENVIRONMENT_MAX 0x8000

static char program_path[PROGRAM_PATH_MAX];
static char tail[128];
static char* args[MAX_ARGS + 1];

/* DOS 3 and later put the program's path after the environment's closing empty string and
 * a word count. */
static void read_program_path(void) {
  const uint8_t* p = psp();
  uint16_t env = (uint16_t)(p[PSP_ENVIRONMENT] | (p[PSP_ENVIRONMENT + 1] << 8));
  if (env == 0) {
    return;
  }
  uint16_t at = 0;
  while (peek_far(env, at) != 0 || peek_far(env, (uint16_t)(at + 1)) != 0) {
    if (at == ENVIRONMENT_MAX - 2) {
      return;
    }
    at++;
  }
  at = (uint16_t)(at + 4);
  for (int i = 0; i < PROGRAM_PATH_MAX - 1; i++) {
    char c = (char)peek_far(env, (uint16_t)(at + i));
    if (c == 0) {
      break;
    }
    program_path[i] = c;
  }
}

/* The command tail split at blanks and tabs, as the DOS shell passes it. */
static int split_tail(void) {
  const uint8_t* p = psp();
  int length = p[PSP_TAIL_LENGTH];
  if (length > 126) {
    length = 126;
  }
  for (int i = 0; i < length; i++) {
    tail[i] = (char)p[PSP_TAIL + i];
  }
  tail[length] = 0;

  int argc = 0;
  args[argc++] = program_path;
  char* c = tail;
  while (*c != 0 && *c != '\r' && argc < MAX_ARGS) {
    if (*c == ' ' || *c == '\t') {
      *c++ = 0;
      continue;
    }
    args[argc++] = c;
    while (*c != 0 && *c != '\r' && *c != ' ' && *c != '\t') {
      c++;
    }
  }
  *c = 0;
  args[argc] = 0;
  return argc;
}

/* Console break (INT 23h, raised by DOS inside a console call on Ctrl-C or Ctrl-Break).
 * DOS's own answer would end the program at once, leaving the tick and the serial vectors
 * pointing into freed memory. With a stop handler set, the run is shut down in order
 * through it; without one the break is ignored and DOS resumes the interrupted call. */
static PC_STOP_HANDLER stop_handler;
static volatile uint8_t stopping;

#define CONSOLE_BREAK_VECTOR 0x23
#define STOPPED_BY_USER 2

static PC_INTERRUPT_ROUTINE(console_break) {
  PC_STOP_HANDLER handler = stop_handler;
  if (handler == 0 || stopping) {
    return;
  }
  stopping = 1;
  /* The break came from a console call of the main line, which runs with interrupts on;
   * the shut-down needs the tick. */
  pc_enable();
  handler(STOPPED_BY_USER);
  pc_exit(STOPPED_BY_USER);
}

void pc_set_stop_handler(PC_STOP_HANDLER handler) {
  stop_handler = handler;
}

void pc_dos_start(void) {
  read_program_path();
  int argc = split_tail();
  /* DOS puts the vector found at start back when the program ends. */
  pc_set_vector(CONSOLE_BREAK_VECTOR, PC_ISR_ADDRESS(console_break));
  pc_exit((int16_t)main(argc, args));
  __builtin_unreachable();
}
