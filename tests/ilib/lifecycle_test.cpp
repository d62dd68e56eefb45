// The library's start, sleep and wake calls: which hooks run, what the receiver keeps.
#include <gtest/gtest.h>
#include <string.h>

#include "recording_hooks.h"

namespace {

// Matches the element type of Packet::payload, so a list of bytes can be compared with it
// directly.
typedef std::vector<UBYTE> Bytes;

const Bytes kAccept = {0x10, 0x8F, 0x12, 0x10, 0x03};

TEST(Lifecycle, InitRunsTheHooksInOrderAndEmptiesTheReceiver) {
  ResetLibrary();
  Feed(kAccept);
  Feed({0x10, 0x45, 0xAA, 0x10});  // a packet in progress with a DLE pending
  // Clears the record without restarting the library, so calls shows only the init under test.
  hooks = HookRecord();

  glLibraryInit(nullptr, nullptr);
  EXPECT_EQ(hooks.calls, "parser db up ");
  EXPECT_EQ(glLastGPSPktId(), 0x8F) << "the last packet id survives a restart";

  // With the DLE still pending, the ETX would end packet 0x45; empty, it is a stray byte.
  Feed({0x03, 0x10, 0x03});
  ASSERT_EQ(hooks.packets.size(), 1u);
  EXPECT_EQ(hooks.packets[0].id, 0);
  EXPECT_EQ(hooks.packets[0].payload, Bytes({0x03}));
}

TEST(Lifecycle, InitClearsOnlyInProcessOfTheBlock) {
  // Static because the library holds on to the address after the call, as glSensorSleep returning
  // it shows.
  static glInitData block;
  // The fill makes a stray write visible to memcmp, and InProcess starts at 1 so that its clearing
  // shows.
  memset(&block, 0xA5, sizeof block);
  block.InProcess = 1;
  glInitData expected;
  memcpy(&expected, &block, sizeof block);
  expected.InProcess = 0;

  glLibraryInit(&block, nullptr);
  EXPECT_EQ(memcmp(&block, &expected, sizeof block), 0);
  EXPECT_EQ(glSensorSleep(), &block);
  EXPECT_EQ(memcmp(&block, &expected, sizeof block), 0);
}

TEST(Lifecycle, AsleepEveryByteIsTakenAndDropped) {
  ResetLibrary();
  glSensorSleep();
  Feed(kAccept);
  // Awake, even a bare DLE ETX would hand over an empty packet 0.
  Feed({0x10, 0x03});
  EXPECT_TRUE(hooks.packets.empty());
}

TEST(Lifecycle, SleepPowersDownOnlyWhenAwake) {
  static glInitData block;
  glLibraryInit(&block, nullptr);
  hooks = HookRecord();

  EXPECT_EQ(glSensorSleep(), &block);
  EXPECT_EQ(hooks.calls, "down ");
  EXPECT_EQ(glSensorSleep(), &block);
  EXPECT_EQ(hooks.calls, "down ") << "asleep already: no second power-down";
}

TEST(Lifecycle, WakeRestartsWithTheHeldBlockAndKeepsTheLastPacketId) {
  static glInitData block;
  glLibraryInit(&block, nullptr);
  hooks = HookRecord();
  Feed(kAccept);
  Feed({0x10, 0x45, 0xAA});
  glSensorSleep();
  // Set by hand so that finding 0 after the wake proves the restart used this block.
  block.InProcess = 1;
  hooks = HookRecord();

  GL_PTIME now = {2026, 12, 22, 17, 40, 0};
  glSensorWake(&now);
  EXPECT_EQ(hooks.calls, "parser db up ");
  EXPECT_EQ(block.InProcess, 0) << "woken with the block it held";
  EXPECT_EQ(glLastGPSPktId(), 0x8F);

  // Had 45 AA outlived the sleep, this would end packet 0x45 with a count of 1.
  Feed({0x10, 0x03});
  ASSERT_EQ(hooks.packets.size(), 1u);
  EXPECT_EQ(hooks.packets[0].id, 0) << "the packet begun before the sleep is gone";
  EXPECT_EQ(hooks.packets[0].count, 0);
}

TEST(Lifecycle, WakeWhileAwakeDoesNothing) {
  ResetLibrary();
  // Left open across the wake: a restart would lose the id, and the DLE ETX would give packet 0.
  Feed({0x10, 0x8F, 0x12});
  glSensorWake(nullptr);
  EXPECT_EQ(hooks.calls, "");
  Feed({0x10, 0x03});
  ASSERT_EQ(hooks.packets.size(), 1u);
  EXPECT_EQ(hooks.packets[0].id, 0x8F) << "the packet in progress was kept";
}

}  // namespace
