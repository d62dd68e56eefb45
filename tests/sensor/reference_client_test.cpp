// quarn-sensor's RFC 2217 port driven by python3-serial's rfc2217:// client, a reference
// client of the protocol that waits for the answer to each command and takes any answer but
// the value it asked for as a refusal: every line format it can set, DTR, RTS, a break, the
// modem lines and the purges.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/programs.h"
#include "tests/support/record.h"

namespace {

using test_support::Child;

bool have_pyserial() {
  return !std::string(SYSTEM_PYTHON3).empty() &&
         std::system((std::string(SYSTEM_PYTHON3) + " -c 'import serial' 2>/dev/null").c_str()) ==
             0;
}

TEST(ReferenceClient, EveryLineSettingIsAnsweredAsAsked) {
  if (!have_pyserial())
    GTEST_SKIP() << "python3-serial is not installed (apt-get install python3-serial)";
  test_support::SensorProgram sensor = test_support::SensorProgram::rfc2217("default");
  // Ends with 9600 8O1, DTR on and RTS off, and prints the modem lines it was told.
  const char* script =
      "import serial, sys, time\n"
      "s = serial.serial_for_url(sys.argv[1], timeout=1)\n"
      "for baud, size, parity, stop in ((50, 5, 'N', 1.5), (1200, 6, 'O', 2), (115200, 7, 'E', "
      "1),\n"
      "        (4000000, 8, 'M', 1.5), (19200, 8, 'S', 2), (9600, 5, 'E', 2), (9600, 8, 'O', 1)):\n"
      "    s.apply_settings({'baudrate': baud, 'bytesize': size, 'parity': parity,\n"
      "                      'stopbits': stop})\n"
      "for on in (True, False, True):\n"
      "    s.dtr = on\n"
      "    s.rts = on\n"
      "s.rts = False\n"
      "s.send_break(0.05)\n"
      "s.reset_input_buffer()\n"
      "s.reset_output_buffer()\n"
      "print(int(s.cts), int(s.dsr), int(s.ri), int(s.cd))\n"
      "s.close()\n";
  Child client({SYSTEM_PYTHON3, "-c", script, sensor.line()});
  EXPECT_EQ(client.finish(), 0) << client.err();
  EXPECT_EQ(client.out(), "1 1 0 1\n") << "CTS, DSR, RI, DCD";
  std::string text = sensor.record();
  std::vector<test_support::RecordEvent> record = test_support::parse_record(text);
  std::vector<test_support::RecordEvent> formats = events_of(record, "format");
  ASSERT_FALSE(formats.empty());
  const test_support::RecordEvent& last = formats.back();
  EXPECT_EQ(last.number("baud"), 9600);
  EXPECT_EQ(last.number("bits"), 8);
  EXPECT_EQ(last.field.at("parity"), "O");
  EXPECT_EQ(last.number("stop"), 1);
  // The last change is the hang-up's; the one before it what the client left.
  std::vector<test_support::RecordEvent> modem = events_of(record, "modem");
  ASSERT_GE(modem.size(), 2u) << text;
  EXPECT_EQ(modem[modem.size() - 2].field.at("dtr"), "1") << text;
  EXPECT_EQ(modem[modem.size() - 2].field.at("rts"), "0") << text;
  EXPECT_EQ(events_of(record, "break").size(), 1u) << text;
}

}  // namespace
