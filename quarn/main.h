/* The loader's main module: program entry and sensor loop, the loading procedure, the tick
 * countdown and the console prompts. */
#ifndef QUARN_MAIN_H
#define QUARN_MAIN_H

#include "ilib/gpstypes.h"
#include "pc/pc.h"
#include "quarn/parser.h"

/* Version line of the banner. The stamp differs per build; the rest is the same in all. */
extern const UINT16 version_major;
extern const UINT16 version_minor;
extern const CHAR version_day_str[];
extern const UBYTE version_month;
extern const UBYTE version_day;
extern const UBYTE version_year;
extern const CHAR compile_date[];
extern const CHAR compile_time[];
extern const CHAR copyright_notice[];
/* The configuration variant of this build, 1 to 6 (its program is quarn00N). */
extern const UBYTE BuildVariant;

/* Result of the latest pass: 0 done, 1 failed, 2 stopped by the user at a prompt. */
extern INT16 retcode;

/* BIOS ticks left of the current wait; the tick routine counts it down to 0 and no further. */
extern volatile UBYTE TickerTimer;
/* The routine that was on vector 1Ch before TimerHook; null until then. */
extern ISR_VECTOR SaveVector0x1C;

/* Within the module: the tick service, one pass of the load and the idle step of its waits. */
void TimerHook(void);
void TimerRestore(void);
PC_INTERRUPT_ROUTINE(TmrSrvc);
INT16 MainLoop(ConfigParams* ConfigParamsp);
/* Idles until the next interrupt when nothing a wait tests can have changed since it last
 * looked. */
void IdleWhenQuiet(void);
/* True from the moment the set packet is queued until the pass stops waiting for the answer. */
extern UBYTE AwaitingSetAnswer;

/* How the latest pass ended, beyond its result: set by MainLoop before it returns. */
#define PASS_ACCEPTED 0       /* result 0: the sensor accepted the configuration */
#define PASS_REJECTED 1       /* result 1: the sensor rejected it */
#define PASS_NO_ANSWER 2      /* result 1: neither accept nor reject in time */
#define PASS_NOT_RESPONDING 3 /* result 1: no version report in time */
#define PASS_CANCELLED 4      /* result 2: ESC at a prompt */
#define PASS_BINARY 5         /* result 0: stopped once the sensor answered (~t) */
#define PASS_NOT_SENT 6       /* result 1: the set packet could not be queued */
#define PASS_DIFFERS 7        /* result 1: ~v, the image read back is not the one sent */
#define PASS_NOT_READ 8       /* result 1: ~v, no read-back came */
#define PASS_NOT_RESET 9      /* result 1: accepted, but the reset command could not be queued */
extern UBYTE PassOutcome;
/* The checksum of the image that the latest pass built. */
extern UINT16 PassChecksum;

/* The record of passes that the machine may keep (main_log): a pass begins, a pass has ended
 * with `code`, the run is stopped from outside with `exit_code` while a pass runs. */
void LogPassStart(void);
void LogPassEnd(const ConfigParams* ConfigParamsp, INT16 code);
void LogPassStopped(const ConfigParams* ConfigParamsp, INT16 exit_code);

/* Building a line of the record of passes (main_log_line.cpp), for every program on this
 * module: LogLineBegin starts it with the time, the run, the pass number within the run and
 * the program; LogPut adds text as it stands, LogPutString a JSON string of at most `room`
 * characters (escaped; bytes that are not UTF-8 written as U+FFFD; cut between characters
 * with "..." where it would take more), LogPutLineName the "line" field, LogPutSeconds the
 * "seconds" field; LogLineEnd closes the line and appends it to the record. */
#define LOG_NAME_ROOM 600
void LogLineBegin(const PC_LOG_STAMP* stamp, UINT16 pass, const CHAR* program);
void LogPut(const CHAR* text);
void LogPutString(const CHAR* text, UINT16 room);
void LogPutLineName(const CHAR* line);
void LogPutSeconds(UINT32 millis);
void LogLineEnd(void);

/* The first steps of every program on this module (main_contact.cpp): the version request,
 * the break sequence unless SkipBreak, and the version wait. 0 once the sensor has reported
 * its version, 1 after "GPS Not Responding". dot_time carries the dot rule across waits. */
INT16 ForceKovaMode(INT16* dot_time);
/* Queues the version request (packet 0x1F), as ForceKovaMode sends it. */
void SendVersionRequest(void);
/* Nonzero: ForceKovaMode and the dot rule write nothing to the console (the caller reports in
 * another form). The loaders leave it 0. */
extern UBYTE QuietDialogue;
/* One service step of the sensor port, as every wait calls it. */
void background(void);
/* Writes a dot each time the countdown enters a new block of `block` ticks. */
void DotRule(INT16* dot_time, INT16 block);
/* Waits until the transmit ring is empty or `ticks` run out (not reported). */
void DrainWait(UBYTE ticks);
void PlainPause(UBYTE ticks);
/* The last step of every program on this module, at its end or when it is stopped: gives
 * back the tick routine, then the serial port (TimerHook and PlatInit took them over). */
void GiveBack(void);
/* One dot per block of this many ticks of the break sequence, the version wait and the
 * read-back wait. */
#define BREAK_DOT_BLOCK 8
/* background for a wait on the answer to the request queued last. Only a report that begins
 * after the request has left the UART answers it (the transmitter has taken its last
 * character into the shift register, a moment the serial interrupt routine marks): the
 * packet being received is dropped after the last byte that arrived before that moment,
 * however late the wait looks (PlatServiceGPSBeforeLastSent). Returns whether the request has
 * left (`request_out` once it has); until then the wait forgets on each turn the reports it
 * watches for. */
UBYTE AnswerBackground(UBYTE request_out);
/* Sends the read request (ReadMsg) and waits, applying the dot rule, for the read-back
 * (main_readback.cpp): 0 once RcvMsg holds one that began after the request had left, 1 when
 * none came in time. It writes no message. */
INT16 ReadBack(INT16* dot_time);

INT16 DisplayPrompt(const CHAR* prompt);
INT16 DisplayYNquery(const CHAR* prompt);

#endif
