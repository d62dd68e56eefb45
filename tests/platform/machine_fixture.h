// A fresh virtual-time PC for each test with a scripted peer on COM1, and the driver as a
// program finds it at start: not set up.
#ifndef TESTS_PLATFORM_MACHINE_FIXTURE_H
#define TESTS_PLATFORM_MACHINE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "pc/machine/scripted_peer.h"
#include "pc/testing/testing.h"
#include "platform/serial.h"

// The driver's interrupt routine, to recognise it in the vector table.
void serial_handler(void);

constexpr pc::machine::Nanos kSecond = 1000000000;
constexpr pc::machine::Nanos kMilli = 1000000;

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override { boot(pc::testing::kImrMasked); }
  // The peer goes with the test; so must the machine that knows it.
  void TearDown() override { pc::testing::boot(); }

  // A fresh machine with a fresh peer on COM1.
  void boot(std::uint8_t imr) {
    pc::testing::boot();
    peer_ = std::make_unique<pc::machine::ScriptedPeer>();
    pc::testing::Setup setup;
    setup.com1 = peer_.get();
    setup.imr = imr;
    pc::testing::boot(setup);
    uart_base = 0;
    line_control_register = 0;
  }

  // Keeps COM1's interrupt from reaching the processor, so that nothing drains the rings.
  static void mask_com1() { pc_outp(0x21, static_cast<std::uint8_t>(pc_inp(0x21) | 0x10)); }
  static void unmask_com1() { pc_outp(0x21, static_cast<std::uint8_t>(pc_inp(0x21) & ~0x10)); }

  // Runs virtual time until the peer has seen `count` bytes, or ten seconds have passed.
  std::vector<std::uint8_t> line_bytes(std::size_t count) {
    pc::testing::run_until([&] { return peer_->bytes().size() >= count; }, 10 * kSecond);
    return peer_->values();
  }

  std::unique_ptr<pc::machine::ScriptedPeer> peer_;
};

#endif
