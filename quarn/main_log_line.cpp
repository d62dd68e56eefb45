/* The lines of the record of passes, for every program on this module: one JSON object a
 * line, built in a fixed buffer and handed to the machine whole (pc_log_append). The line is
 * valid JSON in valid UTF-8 whatever the names it carries hold. */
#include <stdio.h>
#include <string.h>

#include "quarn/main.h"

/* The fixed fields take at most about 550 characters (quarn-read's image in hex among them),
 * the line's name at most LOG_NAME_ROOM. */
#define LOG_LINE_SIZE 1280

/* Written in place of each byte that belongs to no well-formed UTF-8 sequence. */
#define LOG_REPLACEMENT "\\ufffd"

static CHAR LogLine[LOG_LINE_SIZE];
static UINT16 LogLength;

void LogPut(const CHAR* text) {
  while (*text != '\0' && LogLength < LOG_LINE_SIZE - 1) {
    LogLine[LogLength++] = *text++;
  }
  LogLine[LogLength] = '\0';
}

/* The length of the well-formed UTF-8 sequence (RFC 3629) that begins at `text`, 1 to 4, or 0
 * when none does: a stray continuation byte, an overlong form, a surrogate, a code point
 * beyond U+10FFFF, or a sequence cut short (also by the terminating zero, so nothing beyond
 * it is read). */
static UBYTE Utf8Length(const UBYTE* text) {
  UBYTE lead = text[0];
  UBYTE length;
  UBYTE low = 0x80;
  UBYTE high = 0xBF;
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;  /* below U+0800: overlong */
    high = lead == 0xED ? 0x9F : 0xBF; /* U+D800 to U+DFFF: surrogates */
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;  /* below U+10000: overlong */
    high = lead == 0xF4 ? 0x8F : 0xBF; /* beyond U+10FFFF */
  } else {
    return 0;
  }
  for (UBYTE i = 1; i < length; i++) {
    if (text[i] < low || text[i] > high) {
      return 0;
    }
    low = 0x80;
    high = 0xBF;
  }
  return length;
}

void LogPutString(const CHAR* text, UINT16 room) {
  CHAR piece[8];
  UINT16 limit = (UINT16)(LogLength + room);
  const UBYTE* at = (const UBYTE*)text;
  LogPut("\"");
  while (*at != '\0') {
    UBYTE length = 1;
    if (*at == '"' || *at == '\\') {
      piece[0] = '\\';
      piece[1] = (CHAR)*at;
      piece[2] = '\0';
    } else if (*at < 0x20) {
      snprintf(piece, sizeof piece, "\\u%04x", (unsigned)*at);
    } else {
      length = Utf8Length(at);
      if (length == 0) {
        strcpy(piece, LOG_REPLACEMENT);
        length = 1;
      } else {
        memcpy(piece, at, length);
        piece[length] = '\0';
      }
    }
    /* A whole character or escape, or the cut and the closing quote: never a part of either. */
    if (LogLength + strlen(piece) + 4 > limit) {
      LogPut("...");
      break;
    }
    LogPut(piece);
    at += length;
  }
  LogPut("\"");
}

void LogLineBegin(const PC_LOG_STAMP* stamp, UINT16 pass, const CHAR* program) {
  CHAR field[48];
  LogLength = 0;
  LogPut("{\"time\":\"");
  LogPut(stamp->time);
  LogPut("\",\"run\":");
  LogPutString(stamp->run, sizeof stamp->run);
  snprintf(field, sizeof field, ",\"pass\":%u,\"program\":\"", (unsigned)pass);
  LogPut(field);
  LogPut(program);
  LogPut("\"");
}

void LogPutLineName(const CHAR* line) {
  LogPut(",\"line\":");
  if (line != 0) {
    LogPutString(line, LOG_NAME_ROOM);
  } else {
    LogPut("null");
  }
}

void LogPutSeconds(UINT32 millis) {
  CHAR field[32];
  snprintf(field, sizeof field, ",\"seconds\":%lu.%03lu", (unsigned long)(millis / 1000),
           (unsigned long)(millis % 1000));
  LogPut(field);
}

void LogLineEnd(void) {
  LogPut("}");
  pc_log_append(LogLine);
}
