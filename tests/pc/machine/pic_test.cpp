/*
 * Drives a bare Pic through its ports and request lines and checks which level it would give the
 * processor. A request enters by pulse or set_line and shows in irr; pending gives the level that
 * may interrupt now, or -1; acknowledge moves it from irr to isr and returns its vector, 0x08 plus
 * the level. An end of interrupt clears the isr bit, which lets lower levels through again.
 */
#include "pc/machine/pic.h"

#include <gtest/gtest.h>

namespace {

using pc::machine::Pic;

TEST(Pic, MaskedRequestWaitsInIrrUntilUnmasked) {
  Pic pic(0xFF);
  pic.pulse(4);
  EXPECT_EQ(pic.irr(), 0x10);
  EXPECT_EQ(pic.pending(), -1);
  pic.write(Pic::kDataPort, 0xEF);
  EXPECT_EQ(pic.read(Pic::kDataPort), 0xEF);
  EXPECT_EQ(pic.pending(), 4);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  EXPECT_EQ(pic.irr(), 0x00);
  EXPECT_EQ(pic.isr(), 0x10);
}

TEST(Pic, FullyNestedPriorityAndBothEndsOfInterrupt) {
  Pic pic(0x00);
  pic.pulse(4);
  ASSERT_EQ(pic.acknowledge(), 0x0C);
  pic.pulse(5);
  EXPECT_EQ(pic.pending(), -1) << "IRQ5 is below IRQ4 in service";
  pic.pulse(3);
  EXPECT_EQ(pic.acknowledge(), 0x0B) << "IRQ3 nests into IRQ4";
  pic.pulse(0);
  EXPECT_EQ(pic.acknowledge(), 0x08) << "IRQ0 nests into IRQ3";
  EXPECT_EQ(pic.isr(), 0x19);

  pic.write(Pic::kCommandPort, 0x63);  // specific EOI for IRQ3, out of order
  EXPECT_EQ(pic.isr(), 0x11);
  pic.write(Pic::kCommandPort, 0x20);  // non-specific: the highest level, IRQ0
  EXPECT_EQ(pic.isr(), 0x10);
  EXPECT_EQ(pic.pending(), -1);
  pic.write(Pic::kCommandPort, 0x20);
  EXPECT_EQ(pic.isr(), 0x00);
  EXPECT_EQ(pic.acknowledge(), 0x0D) << "IRQ5 waited for the end of IRQ4";
}

TEST(Pic, LinesAreEdgeTriggered) {
  Pic pic(0x00);
  pic.set_line(4, true);
  ASSERT_EQ(pic.acknowledge(), 0x0C);
  pic.write(Pic::kCommandPort, 0x64);
  EXPECT_EQ(pic.pending(), -1) << "a line held high asks only once";
  pic.set_line(4, false);
  pic.set_line(4, true);
  EXPECT_EQ(pic.pending(), 4);
  pic.set_line(4, false);
  EXPECT_EQ(pic.pending(), -1) << "a request withdrawn before the acknowledge";
}

TEST(Pic, Ocw3SelectsIsrOrIrrForReading) {
  Pic pic(0x00);
  pic.pulse(1);
  pic.pulse(6);
  ASSERT_EQ(pic.acknowledge(), 0x09);
  EXPECT_EQ(pic.read(Pic::kCommandPort), 0x40);
  // 0x0B turns command port reads to the isr and 0x0A turns them back; before either write the
  // port gives the irr, here 0x40 for the waiting IRQ6.
  pic.write(Pic::kCommandPort, 0x0B);
  EXPECT_EQ(pic.read(Pic::kCommandPort), 0x02);
  pic.write(Pic::kCommandPort, 0x0A);
  EXPECT_EQ(pic.read(Pic::kCommandPort), 0x40);
}

}  // namespace
