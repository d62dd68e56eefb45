// Test doubles for what the parser reaches outside itself: a transmit path that records the
// frames handed to it, and a capture of what a call prints to standard output.
#ifndef TESTS_QUARN_PARSER_PARSER_FIXTURE_H
#define TESTS_QUARN_PARSER_PARSER_FIXTURE_H

#include <functional>
#include <string>
#include <vector>

#include "quarn/parser.h"

// Every frame given to PlatSendBlkToGPS, as it was at the time of the call.
struct SentFrame {
  const UBYTE* address;
  std::vector<UBYTE> bytes;
};
extern std::vector<SentFrame> sent_frames;
// What PlatSendBlkToGPS reports as not queued.
extern INT16 unsent_bytes;

// Everything `body` writes to standard output, byte for byte.
std::string CaptureStdout(const std::function<void()>& body);

// Clears the eleven flags, the recorded frames and the read-back store.
void ResetParserState();

#endif
