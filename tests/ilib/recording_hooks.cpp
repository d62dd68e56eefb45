/*
 * Implements the hooks the library calls and notes each call in the global hooks record, which
 * tests inspect after driving the library. ResetLibrary replaces that record, so a test sets its
 * hook results and on_packet after calling it.
 */
#include "recording_hooks.h"

#include <gtest/gtest.h>

HookRecord hooks;

void gliParserInit(void) {
  hooks.calls += "parser ";
}
void gliDBInit(void) {
  hooks.calls += "db ";
}

void gliProcessPkt(UBYTE MsgPktId, UBYTE* RcvDataPtr, INT16 RcvDataCnt) {
  Packet p{MsgPktId, RcvDataCnt, {}};
  if (RcvDataCnt > 0) {
    p.payload.assign(RcvDataPtr, RcvDataPtr + RcvDataCnt);
  }
  hooks.packets.push_back(p);
  if (hooks.on_packet) {
    hooks.on_packet(p);
  }
}

INT16 gliProcessRequest(INT16 DataId, GPS_REQ_DATA* ReqBlkPtr) {
  hooks.request_ids.push_back(DataId);
  hooks.request_blocks.push_back(ReqBlkPtr);
  return hooks.request_result;
}

GPS_REQ_DATA* gliRemoveRequestBlk(GPS_REQ_DATA* ReqBlkPtr) {
  hooks.removed.push_back(ReqBlkPtr);
  return hooks.remove_result;
}

void PlatPowerupGPS(void) {
  hooks.calls += "up ";
}
void PlatPowerdownGPS(void) {
  hooks.calls += "down ";
}

void ResetLibrary() {
  glLibraryInit(nullptr, nullptr);
  // Comes after the init, so the restart's own "parser db up " is not left in calls.
  hooks = HookRecord();
}

void Feed(const std::vector<UBYTE>& bytes) {
  for (size_t i = 0; i < bytes.size(); i++) {
    ASSERT_EQ(glRecvCharFromGPS(bytes[i]), 0) << "byte " << i;
  }
}
