/* Tries the DOS build's C library and program start on a PC (DOSBox). Formatting and the
 * memory calls check themselves and print "FAIL ..." on a difference; the console part
 * prints text whose exact bytes (CR LF line ends) the caller compares; the argument list is
 * echoed in brackets. Exits with the number of failures. */
#include <stdio.h>
#include <string.h>

#include "pc/pc.h"

static int failures;

static void expect(const char* got, const char* want, const char* what) {
  if (strcmp(got, want) != 0) {
    printf("FAIL %s: got [%s] want [%s]\n", what, got, want);
    failures++;
  }
}

static void check_formats(void) {
  char b[64];
  /* The formats are the loader's. */
  snprintf(b, sizeof b, "%d|%d|%d|%d", 0, 42, -42, (int)-2147483647 - 1);
  expect(b, "0|42|-42|-2147483648", "%d");
  snprintf(b, sizeof b, "%02d|%02d|%02d|%5d|%-5d|%05d", 9, 12, 123, -42, 7, -42);
  expect(b, "09|12|123|  -42|7    |-0042", "%d widths");
  snprintf(b, sizeof b, "%x|%02x|%04x|%02x|%x", 0x1f, 0x8e, 0xbeef, 0x123, 0xFFFFFFFFu);
  expect(b, "1f|8e|beef|123|ffffffff", "%x");
  snprintf(b, sizeof b, "%02X|%03X|%03X|%X", 0x0a, 0x0, 0x80, 0xABCDu);
  expect(b, "0A|000|080|ABCD", "%X");
  snprintf(b, sizeof b, "%u|%c%c|%s|%5s|%-3s|%%", 65535u, 'o', 'k', "text", "ab", "c");
  expect(b, "65535|ok|text|   ab|c  |%", "%u %c %s %%");
  snprintf(b, sizeof b, "\nDM: KOVA message 0x%02x to GPS contained %d bytes", 0x1f, 4);
  expect(b, "\nDM: KOVA message 0x1f to GPS contained 4 bytes", "no translation in memory");

  int16_t small = -3;
  uint8_t byte = 0xFE;
  snprintf(b, sizeof b, "%d %d %02X", small, byte, byte);
  expect(b, "-3 254 FE", "promoted arguments");

  char tiny[6];
  int n = snprintf(tiny, sizeof tiny, "%s", "truncated");
  expect(tiny, "trunc", "snprintf truncates");
  if (n != 9) {
    printf("FAIL snprintf result: %d\n", n);
    failures++;
  }
  n = sprintf(b, "%c%c", 'a', 0);
  if (n != 2 || b[0] != 'a' || b[1] != 0) {
    printf("FAIL %%c of 0\n");
    failures++;
  }
}

static void check_memory(void) {
  char b[16];
  memset(b, 'x', sizeof b);
  memcpy(b, "0123456789", 10);
  memmove(b + 2, b, 8);
  b[10] = 0;
  expect(b, "0101234567", "memmove up");
  memmove(b, b + 2, 8);
  expect(b, "0123456767", "memmove down");
  char c[8];
  strcpy(c, "abc");
  if (memcmp(c, "abd", 3) >= 0 || memcmp(c, "abc", 4) != 0 || strlen(c) != 3) {
    printf("FAIL memcmp or strlen\n");
    failures++;
  }
}

/* The program's layout: DOS gave it memory up to the top of its stack, and the stack lies
 * above the zeroed data. */
extern char bss_end[] __asm__("__bss_end");
extern char stack_bottom[] __asm__("__stack_bottom");
extern char stack_top[] __asm__("__stack_top");

static void check_layout(void) {
  uint16_t cs;
  uint16_t paragraphs;
  __asm__ __volatile__(
      "movw %%cs, %0\n\t"
      "movw %0, %%ax\n\t"
      "decw %%ax\n\t"
      "movw %%ax, %%fs\n\t"
      "movw %%fs:3, %1"
      : "=&r"(cs), "=r"(paragraphs)
      :
      : "ax");
  char here;
  uint32_t block_end = (uint32_t)paragraphs * 16;
  if (block_end < (uint32_t)(uintptr_t)stack_top || (uintptr_t)stack_bottom < (uintptr_t)bss_end ||
      (uintptr_t)&here < (uintptr_t)stack_bottom || (uintptr_t)&here >= (uintptr_t)stack_top) {
    printf("FAIL layout: memory to %x, data to %x, stack %x to %x, stack at %x\n", block_end,
           (unsigned)(uintptr_t)bss_end, (unsigned)(uintptr_t)stack_bottom,
           (unsigned)(uintptr_t)stack_top, (unsigned)(uintptr_t)&here);
    failures++;
  }
}

int main(int argc, char** argv) {
  check_layout();
  check_formats();
  check_memory();
  /* The caller compares these bytes exactly. */
  printf("line one\nline two\n");
  putchar('a');
  putchar('\n');
  puts("puts");
  printf("%s", "dots");
  for (int i = 0; i < 3; i++) {
    putchar('.');
  }
  printf("\n");
  for (int i = 1; i < argc; i++) {
    printf("[%s]", argv[i]);
  }
  printf("\n");
  printf("argv[0] %s\n", argv[0]);
  return failures;
}
