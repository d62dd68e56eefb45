/*
 * Stands in for the transmit path with a recorder, and captures printed text by pointing standard
 * output at a temporary file. The recorded state is global, so a test calls ResetParserState
 * first.
 */
#include "tests/quarn/parser/parser_fixture.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

std::vector<SentFrame> sent_frames;
INT16 unsent_bytes = 0;

INT16 PlatSendBlkToGPS(const UBYTE* datap, INT16 datalen) {
  // The bytes are copied because the next send reuses the same static message.
  sent_frames.push_back({datap, std::vector<UBYTE>(datap, datap + datalen)});
  return unsent_bytes;
}

std::string CaptureStdout(const std::function<void()>& body) {
  // Text buffered earlier would otherwise land in the capture.
  fflush(stdout);
  FILE* sink = tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(sink), STDOUT_FILENO);
  body();
  // The body's text must leave the buffer while the descriptor still points at the sink.
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);

  std::string text;
  rewind(sink);
  char chunk[512];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, sink)) > 0) {
    text.append(chunk, got);
  }
  fclose(sink);
  return text;
}

void ResetParserState() {
  for (UBYTE* flag : {&SEEPROMConfigAvail, &SEEPROMSetSuccess, &SEEPROMSetFail, &GPSHasReset,
                      &debug_mode, &SEEPROMErasureOnly, &DisplayCurrentSEEPROMContents,
                      &JustForceKOVAMode, &JamVersionMsg, &ContinuousToggle, &SkipBreak}) {
    *flag = 0;
  }
  sent_frames.clear();
  unsent_bytes = 0;
  memset(&RcvMsg, 0, sizeof RcvMsg);
}
