// Application and platform hooks for the library's tests: they record every call so a test
// can see what the library handed over and in which order.
#ifndef TESTS_ILIB_RECORDING_HOOKS_H
#define TESTS_ILIB_RECORDING_HOOKS_H

#include <functional>
#include <string>
#include <vector>

#include "ilib/gpslib.h"

struct Packet {
  UBYTE id;
  INT16 count;
  std::vector<UBYTE> payload;  // copied during the hand-over: the buffer is reused after it
};

struct HookRecord {
  std::vector<Packet> packets;
  std::string calls;  // "parser db up down " as the hooks are entered
  std::vector<INT16> request_ids;
  std::vector<GPS_REQ_DATA*> request_blocks;
  INT16 request_result = 0;
  std::vector<GPS_REQ_DATA*> removed;
  GPS_REQ_DATA* remove_result = nullptr;
  // Runs inside gliProcessPkt after the packet is recorded.
  std::function<void(const Packet&)> on_packet;
};

extern HookRecord hooks;

// Clears the record and restarts the library awake with an empty receiver.
void ResetLibrary();

// Offers each byte once and expects every one to be taken.
void Feed(const std::vector<UBYTE>& bytes);

#endif
