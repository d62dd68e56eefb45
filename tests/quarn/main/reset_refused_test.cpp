// One pass of the load against a line that stops draining once the set packet has left: the
// sensor accepts, but the reset command finds the transmit ring full. The pass must say so
// instead of announcing the reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_capture.h"
#include "pc/machine/scripted_peer.h"
#include "pc/testing/testing.h"
#include "platform/serial.h"
#include "quarn/main.h"
#include "scripted_reports.h"

namespace {

bool filling;

}  // namespace

// The idle step of the waits, with the fault: from the moment the set packet has wholly left,
// every turn fills the transmit ring to the last place, as a line that has stopped taking
// bytes would leave it.
void IdleWhenQuiet(void) {
  if (AwaitingSetAnswer && serial_tx_all_sent())
    filling = true;
  while (filling && putchar_serial(0x55)) {
  }
  CFLAG flags = pc_get_flags();
  pc_disable();
  if (serial_rx_char_cnt() == 0)
    pc_idle();
  pc_set_flags(flags);
}

namespace {

TEST(ResetRefused, SaidInsteadOfTheResetAnnouncement) {
  pc::machine::ScriptedPeer peer;
  pc::testing::boot({&peer, nullptr, pc::testing::kImrMasked});
  ConsoleCapture console;
  ASSERT_TRUE(console.open());
  ASSERT_TRUE(console.type("   "));
  // As in loading_test: the set packet leaves from tick 111 to about tick 113.9.
  send_ending_at(peer, tick(110.5), kVersionReport);
  send_ending_at(peer, tick(114.5), kAccepted);

  filling = false;
  INT16 result = load_one_pass();
  filling = false;
  std::string shown = console.finish();

  EXPECT_EQ(result, 1);
  EXPECT_EQ(PassOutcome, PASS_NOT_RESET) << "the record of passes must not call it cancelled";
  EXPECT_NE(shown.find("\nConfiguration Accepted!\n\nERROR: Unable to Send Reset Command to GPS "
                       "Sensor\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("GPS will now reset"), std::string::npos) << shown;
  const std::vector<std::uint8_t> wire = peer.values();
  for (std::size_t i = 0; i + 1 < wire.size(); ++i)
    EXPECT_FALSE(wire[i] == 0x10 && wire[i + 1] == 0x1E) << "a reset command went out at " << i;
}

}  // namespace
