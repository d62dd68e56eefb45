/* The machine interface on a real PC: port I/O and the processor flags at the instruction
 * level, the vector table through DOS, serial initialisation through the BIOS, the console
 * key through DOS. */
#include <stdio.h>

#include "pc/pc.h"

volatile uint32_t pc_dos_chain_target;

uint8_t pc_inp(uint16_t port) {
  uint8_t value;
  __asm__ __volatile__("inb %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

void pc_outp(uint16_t port, uint8_t value) {
  __asm__ __volatile__("outb %0, %1" : : "a"(value), "Nd"(port));
}

ISR_VECTOR pc_get_vector(uint8_t number) {
  uint16_t segment;
  uint16_t offset;
  __asm__ __volatile__(
      "pushw %%es\n\t"
      "int $0x21\n\t"
      "movw %%es, %0\n\t"
      "popw %%es"
      : "=r"(segment), "=b"(offset)
      : "a"((uint16_t)(0x3500 | number))
      : "memory");
  return ((uint32_t)segment << 16) | offset;
}

void pc_set_vector(uint8_t number, ISR_VECTOR routine) {
  /* DOS takes the routine in DS:DX; DS is the program's own everywhere else. */
  __asm__ __volatile__(
      "pushw %%ds\n\t"
      "movw %%cx, %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds"
      :
      : "a"((uint16_t)(0x2500 | number)), "c"((uint16_t)(routine >> 16)), "d"((uint16_t)routine)
      : "memory");
}

void pc_chain(ISR_VECTOR routine) {
  pc_disable();
  pc_dos_chain_target = routine;
}

void pc_disable(void) {
  __asm__ __volatile__("cli" : : : "memory");
}

void pc_enable(void) {
  __asm__ __volatile__("sti" : : : "memory");
}

uint16_t pc_get_flags(void) {
  uint16_t flags;
  __asm__ __volatile__("pushfw\n\tpopw %0" : "=r"(flags) : : "memory");
  return flags;
}

void pc_set_flags(uint16_t flags) {
  __asm__ __volatile__("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

#define STDIN_HANDLE 0
#define STDOUT_HANDLE 1
#define STDERR_HANDLE 2
#define DEVICE_INFO_IS_DEVICE 0x80
#define KEY_ESC 27

static void write_handle(uint16_t handle, const char* text, uint16_t length) {
  uint16_t written;
  __asm__ __volatile__("int $0x21"
                       : "=a"(written)
                       : "a"((uint16_t)0x4000), "b"(handle), "c"(length),
                         "d"((uint16_t)(uintptr_t)text)
                       : "memory", "cc");
}

/* The driver knows the UARTs of COM1 and COM2 only; the BIOS would set up a COM3 that the
 * driver then never drives. */
uint16_t pc_bios_serial_init(uint16_t port, uint8_t params) {
  if (port > 1) {
    char line[96];
    int n = snprintf(line, sizeof line,
                     "COM%d: this machine has no such serial port; it has COM1 and COM2\r\n",
                     (int16_t)port + 1);
    write_handle(STDERR_HANDLE, line, (uint16_t)n);
    pc_exit(1);
  }
  uint16_t status;
  __asm__ __volatile__("int $0x14" : "=a"(status) : "a"((uint16_t)params), "d"(port) : "memory");
  return status;
}

/* Every UART holds a break: there is nothing to check. */
void pc_serial_break_needed(void) {}

static uint16_t stdin_device_info(void) {
  uint16_t info;
  uint16_t ax;
  __asm__ __volatile__("int $0x21"
                       : "=d"(info), "=a"(ax)
                       : "a"((uint16_t)0x4400), "b"((uint16_t)STDIN_HANDLE)
                       : "memory", "cc");
  return info;
}

/* True when standard input is a file (a redirection) with nothing left in it. */
static int redirected_input_ended(void) {
  if ((stdin_device_info() & DEVICE_INFO_IS_DEVICE) != 0) {
    return 0;
  }
  uint16_t ax;
  __asm__ __volatile__("int $0x21"
                       : "=a"(ax)
                       : "a"((uint16_t)0x4406), "b"((uint16_t)STDIN_HANDLE)
                       : "memory", "cc");
  return (ax & 0xFF) == 0;
}

static char read_key(void) {
  uint16_t ax;
  __asm__ __volatile__("int $0x21" : "=a"(ax) : "a"((uint16_t)0x0800) : "memory");
  return (char)ax;
}

/* DOS function 01h echoes to standard output, but DOSBox drops that echo when standard
 * input is redirected, so the key is read with function 08h (no echo, console break
 * checked as by 01h) and echoed through standard output here, as 01h is documented to.
 * A function or arrow key comes as 0 and then its scan code: one key press, returned as 0
 * and echoed as nothing, as the host build does, so that its scan code never answers the
 * next prompt. At the end of a redirected input DOS hands back a stale character: ESC is
 * answered instead, as the host build does, so that a key list that runs out ends the run
 * instead of repeating its last key for ever. */
int16_t pc_getche(void) {
  if (redirected_input_ended()) {
    return KEY_ESC;
  }
  char key = read_key();
  if (key == 0) {
    if (!redirected_input_ended()) {
      (void)read_key();
    }
    return 0;
  }
  write_handle(STDOUT_HANDLE, &key, 1);
  return (int16_t)(uint8_t)key;
}

void pc_discard_keys(void) {
  if ((stdin_device_info() & DEVICE_INFO_IS_DEVICE) == 0) {
    return;
  }
  uint16_t ax;
  __asm__ __volatile__("int $0x21" : "=a"(ax) : "a"((uint16_t)0x0C00) : "memory");
}

void pc_idle(void) {
  /* STI takes effect after the next instruction, so no interrupt slips in before HLT. */
  __asm__ __volatile__(
      "pushfw\n\t"
      "sti\n\t"
      "hlt\n\t"
      "popfw"
      :
      :
      : "memory", "cc");
}

void pc_exit(int16_t code) {
  __asm__ __volatile__("int $0x21" : : "a"((uint16_t)(0x4C00 | (code & 0xFF))) : "memory");
  __builtin_unreachable();
}
