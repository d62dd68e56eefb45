/* The machine the loader runs on, as the loader sees it: the few services of DOS, the BIOS
 * and the PC hardware that the layers above use. This is the only header of pc/ that those
 * layers include. On Linux it is served by the device models of pc/machine bound to the host
 * by pc/host; on DOS by pc/dos. Console output is the C library's printf family. */
#ifndef PC_PC_H
#define PC_PC_H

#include <stdint.h>

#ifdef QUARN_DOS
/* A far address, segment in the high word and offset in the low word; 0 means no routine. */
typedef uint32_t ISR_VECTOR;
#else
/* On the host an interrupt routine is a plain function; null means no routine. */
typedef void (*ISR_VECTOR)(void);
#endif

/* Interrupt routines. Define one with PC_INTERRUPT_ROUTINE(name) { body } and install the
 * address PC_ISR_ADDRESS(name). The body runs with interrupts disabled; its return is the
 * interrupt return, which restores the interrupted code's state and interrupt flag. On DOS
 * the macro also emits the entry stub that saves every register and switches to the
 * program's data segment and stack. */
#ifdef QUARN_DOS
#include "pc/dos/isr.h"
#else
#define PC_INTERRUPT_ROUTINE(name) void name(void)
#define PC_ISR_ADDRESS(name) (&name)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Byte-wide port input and output (IN AL,DX / OUT DX,AL). */
uint8_t pc_inp(uint16_t port);
void pc_outp(uint16_t port, uint8_t value);

/* Interrupt vector table, through DOS INT 21h functions 35h (get) and 25h (set). */
ISR_VECTOR pc_get_vector(uint8_t number);
void pc_set_vector(uint8_t number, ISR_VECTOR routine);

/* Passes the interrupt being served on to `routine` as if it had come to that routine
 * directly: interrupts off, the interrupted code's state as it was on entry, the return
 * frame still in place, so that the routine's interrupt return resumes the interrupted code.
 * Only as the last statement of an interrupt routine; a null routine is an empty one. */
void pc_chain(ISR_VECTOR routine);

/* The processor's interrupt flag (CLI / STI). */
void pc_disable(void);
void pc_enable(void);

/* The flags word (PUSHF / POPF). PC_FLAG_IF is the interrupt flag; the other bits are
 * carried as they were read. */
#define PC_FLAG_IF 0x0200u
uint16_t pc_get_flags(void);
void pc_set_flags(uint16_t flags);

/* BIOS INT 14h function 0: initialise serial port `port` (DX: 0 = COM1, 1 = COM2) with the
 * parameter byte `params` (bits 7-5 speed, 4-3 parity, 2 stop bits, 1-0 word length).
 * Returns AX: line status in the high byte, modem status in the low byte. The machine has
 * COM1 and COM2; a port it has not ends the program before anything reaches a line: one
 * line on standard error that names the port and the ports there are, exit code 1. */
uint16_t pc_bios_serial_init(uint16_t port, uint8_t params);

/* Tells the machine, before the program first uses its serial port, that the program will
 * hold breaks on it (LCR bit 6). A real UART always can; on DOS this does nothing. On the
 * host a line that cannot carry a break (a raw TCP connection) then refuses to open at the
 * port's first use: the program ends there with exit code 1 and one line naming the remedy. */
void pc_serial_break_needed(void);

/* Reads one key from the console with echo and without waiting for Enter (DOS INT 21h
 * function 01h). Returns the character code, 0 to 255. */
int16_t pc_getche(void);

/* Drops the keys typed on the keyboard and not yet read (DOS INT 21h function 0Ch with
 * AL = 0), so that the next key read is one typed after this call. Keys from a redirected
 * standard input (a file, a pipe) are left alone: they were written for the prompts ahead. */
void pc_discard_keys(void);

/* Waits until the next interrupt has been served (STI; HLT). Returns with the interrupt flag
 * as it was on entry. */
void pc_idle(void);

/* Called on the main line when the program is asked to stop from outside (a console break,
 * or on the host a termination signal), with the exit code the program should end with:
 * 2 when the user asked, 1 otherwise. The handler gives back what the program took over and
 * ends the program; if it returns, the machine ends it with that code. Null: no handler. */
typedef void (*PC_STOP_HANDLER)(int16_t exit_code);
void pc_set_stop_handler(PC_STOP_HANDLER handler);

/* Ends the program with `code` (DOS INT 21h function 4Ch). */
void pc_exit(int16_t code);

/* How the machine keeps time, one line for the program's debug output (on the host on real
 * time: the scheduling its time-keeping threads got); null when there is nothing to say (on
 * virtual time, and on DOS, where the time is the PC's own tick). */
#ifdef QUARN_DOS
static inline const char* pc_time_report(void) {
  return 0;
}
#else
const char* pc_time_report(void);
#endif

/* A short paragraph on how the machine is set up (on the host: its environment variables),
 * printed at the end of the program's help text; null when there is nothing to say (DOS).
 * It does not start the machine, so a setup that could not be built does not keep the user
 * from reading it. */
#ifdef QUARN_DOS
static inline const char* pc_setup_help(void) {
  return 0;
}
#else
const char* pc_setup_help(void);
#endif

/* The record of passes that the machine keeps for the program: on the host the file named
 * by QUARN_LOG, opened for appending when the machine starts; the DOS machine keeps none.
 * What the machine knows of a moment of the run, for a line of that record: */
typedef struct PC_LOG_STAMP {
  char time[21];    /* the date and time now in UTC, ISO 8601: "2026-12-24T00:15:03Z" */
  uint32_t millis;  /* machine time since start (virtual or real), in milliseconds */
  const char* line; /* what is plugged into the port, as the setup names it; null: nothing */
  /* This run of the program, the same in every stamp of it and unlike any other run's: the
   * UTC time of its first stamp and its process id, "20261224T001503Z-4711". */
  char run[32];
} PC_LOG_STAMP;

/* Fills *stamp for serial port `port` (0 = COM1, 1 = COM2) and returns nonzero when a record
 * is kept; returns 0 and leaves *stamp alone when none is. Inline on DOS, so that the code
 * that builds the record's lines falls away there. */
#ifdef QUARN_DOS
static inline int16_t pc_log_stamp(uint8_t port, PC_LOG_STAMP* stamp) {
  (void)port;
  (void)stamp;
  return 0;
}
#else
int16_t pc_log_stamp(uint8_t port, PC_LOG_STAMP* stamp);
#endif

/* Appends `text` (one line, without its line end) and a line end to the record in a single
 * write, and makes it durable before returning. A write that fails is said once on the
 * error output; the program goes on as if it had succeeded. Nothing on DOS, which keeps no
 * record. */
#ifdef QUARN_DOS
static inline void pc_log_append(const char* text) {
  (void)text;
}
#else
void pc_log_append(const char* text);
#endif

#ifdef __cplusplus
}
#endif

#endif
