/* quarn-read: reads back the configuration image that a sensor stores and says which
 * variant it is. An application on the loader's library, platform and machine: it forces the
 * sensor into the KOVA protocol as the loaders do (quarn/main_contact.cpp), sends the read
 * request and reports the read-back. It never writes a configuration nor resets the sensor. */
#ifndef READBACK_READ_H
#define READBACK_READ_H

#include "quarn/main.h"

/* Exit codes: the image is sound (and the one expected); it differs or its checksum is bad
 * (also a refused command line); the sensor never answered. */
#define READ_GOOD 0
#define READ_DIFFERS 1
#define READ_NO_ANSWER 2

/* Configuration variants 1 to VARIANT_COUNT, one per loader build. */
#define VARIANT_COUNT 6

typedef struct ReadSettings {
  INT16 CommPort; /* 1 or 2 */
  INT16 Expected; /* variant 1 to 6, or 0 when none is expected */
  UBYTE Json;     /* report as one JSON object instead of the dialogue */
} ReadSettings;

/* Results of ReadCmdLine. */
#define READ_CMDLINE_RUN 0
#define READ_CMDLINE_REFUSED 1 /* the one-line reason has been written */
#define READ_CMDLINE_HELP 2    /* the help text or the version line has been written */

INT16 ReadCmdLine(INT16 argc, char** argv, ReadSettings* settings);

/* Forces the binary protocol, sends the read request and waits for the read-back, which
 * lands in RcvMsg. READ_GOOD once it is there, READ_NO_ANSWER (message written unless
 * QuietDialogue) when the sensor did not report its version or did not answer the request. */
INT16 ReadSensor(void);

/* What the read-back in RcvMsg is, against the settings. */
#define IMAGE_ERASED (-1)
#define IMAGE_UNKNOWN 0
typedef struct ReadVerdict {
  INT16 What;         /* variant 1 to 6, IMAGE_ERASED or IMAGE_UNKNOWN */
  UINT16 Stored;      /* the checksum stored with the image */
  UINT16 Computed;    /* the checksum of the image */
  UBYTE ChecksumOk;   /* the two are the same */
  UBYTE AsExpected;   /* no variant expected, or the image is the one expected */
  const char* Result; /* "ok", "bad-checksum" or "differs", as --json and the record say */
} ReadVerdict;
void JudgeReadBack(const ReadSettings* settings, ReadVerdict* verdict);

/* Reports the read-back in RcvMsg with its verdict, as the dialogue or as JSON, and returns
 * the exit code, READ_GOOD or READ_DIFFERS. */
INT16 ReportReadBack(const ReadSettings* settings, const ReadVerdict* verdict);
/* The JSON object of a sensor that never answered. */
void ReportNoAnswer(const ReadSettings* settings);

/* quarn-read's line in the record of passes (read_log.cpp), when the machine keeps one:
 * LogReadStart as the read begins; LogReadEnd with the verdict (null: no read-back) and the
 * exit code, or with the result "cancelled" of a stop from outside. */
void LogReadStart(const ReadSettings* settings);
void LogReadEnd(const ReadSettings* settings, const ReadVerdict* verdict, const char* result,
                INT16 code);

#endif
