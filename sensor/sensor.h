// A model of the GPS sensor's side of the serial line. It shares no code with the loader:
// it speaks the KOVA protocol from its own reading of it, so that each checks the other.
// The machine's host layer creates one behind QUARN_COM1=sensor[:SCENARIO]; the standalone
// sensor program runs the same model on a real line.
//
// Behaviour of the working sensor ("default"):
// - At power-on (attach) it is outside the binary protocol: it sends kTextLine every
//   kTextInterval, the first one kTextInterval after power-on, and acts on no frame.
// - A break pulse counts when it lasts at least kMinBreakWidth. Pulses that start less than
//   kBurstGap after the end of the previous one form a burst. The end of the
//   kBurstPulses-th counting pulse of a burst forces the sensor into the KOVA protocol and
//   restarts it: it drops what it had still to send and the answers it owed. While it boots,
//   every pulse that ends puts the boot off to kBootDelay after that end, so it comes up
//   kBootDelay after the last pulse of the last burst, and then sends its version report.
// - In the KOVA protocol it answers a version request (0x1F, no payload) with the version
//   report (0x45, kVersionReport). A set packet (0x8E 0x10) is checked: payload 131 bytes,
//   byte count 0x0080, and the checksum of the image rule, or all 128 bytes after the count
//   0xFF (an erasure). kWriteDelay after its last byte the sensor stores it and answers
//   0x8F 0x12 (accepted), or answers 0x8F 0x13 (rejected) when a check failed. A read request
//   (0x8E 0x11, one payload byte) is answered at once with 0x8F, payload 0x11, count 0x0080,
//   and what its EEPROM holds: the 126 image bytes and their 2 checksum bytes that the last
//   accepted set packet stored. Its factory image, a sensor never loaded, is erased: all 128
//   bytes 0xFF (not a sound image: the checksum of 126 bytes 0xFF is 0xA566). set_eeprom()
//   gives it the EEPROM a sensor was left with (sensor/eeprom_file.h keeps one in a file).
//   A reset command (0x1E, payload 0x4B) restarts it: it boots again after kBootDelay.
//   Every other frame is received and ignored.
// - Its line is 9600 baud, 8 data bits, odd parity, 1 stop bit; it sends one character every
//   kCharNanos. A character that arrives while the UART is programmed for another speed, word
//   length or parity (the number of stop bits does not matter to a receiver) is taken as a receive
//   error, as a real receiver's parity or framing check would: the byte is dropped and a frame in
//   progress is abandoned, so a damaged frame never writes an image. A break abandons a frame in
//   progress the same way. What it sends while they differ arrives with a framing error.
// - Its receive buffer holds kRxCapacity payload bytes; a longer frame is dropped. Its
//   transmit buffer holds Transmitter::kCapacity characters: what does not fit is dropped
//   and counted in the record. It writes at most four set packets at once; one more is not
//   taken.
//
// What it saw and did is kept as a record, record_text(), whose line format sensor/record.h
// documents.
#ifndef SENSOR_SENSOR_H
#define SENSOR_SENSOR_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine/line.h"

namespace sensor {

constexpr pc::machine::Nanos kMillis = 1000000;

// One character at 9600 baud, 8 data bits, odd parity, 1 stop bit: 11 bit times.
constexpr pc::machine::Nanos kCharNanos = (11 * 1000000000LL + 4800) / 9600;
constexpr pc::machine::Nanos kTextInterval = 1000 * kMillis;
constexpr pc::machine::Nanos kMinBreakWidth = 20 * kMillis;
constexpr pc::machine::Nanos kBurstGap = 500 * kMillis;
constexpr int kBurstPulses = 3;
// Against the loader's sequence, the version report's last byte arrives kBootDelay +
// 15 characters after the end of the last pulse, that is about 12.5 ticks into the loader's
// version wait, which begins one tick after that end; and an answer to the set packet
// arrives kWriteDelay + 5 characters after the set frame's last byte (138 characters after
// the answer wait begins), about 21.2 ticks into that wait. The first lies mid-tick, the
// second more than two ticks from any dot of that wait, so that the jitter of a real clock
// changes nothing on the loader's console.
constexpr pc::machine::Nanos kBootDelay = 725 * kMillis;
constexpr pc::machine::Nanos kWriteDelay = 1000 * kMillis;
constexpr std::size_t kRxCapacity = 256;
// slow-boot boots after this instead (beyond the loader's 95-tick wait for the version);
// late-answer answers a set packet after this (beyond its 180-tick wait for the answer).
constexpr pc::machine::Nanos kSlowBootDelay = 7000 * kMillis;
constexpr pc::machine::Nanos kLateWriteDelay = 12000 * kMillis;
// noise sends a few noise bytes this often while it has nothing else to send.
constexpr pc::machine::Nanos kNoiseInterval = 50 * kMillis;

// Payload of the version report; holds a 0x10, so that the report is stuffed on the wire
// (15 bytes there).
constexpr std::uint8_t kVersionReport[10] = {0x02, 0x10, 0x0C, 0x16, 0x7E,
                                             0x01, 0x05, 0x03, 0x0B, 0x7D};
// The text line sent outside the binary protocol.
constexpr char kTextLine[] = "$GPTXT,01,01,02,SENSOR TEXT MODE*45\r\n";

// What the sensor's serial EEPROM holds: the image bytes and their two checksum bytes.
constexpr std::size_t kEepromBytes = 128;
using Eeprom = std::array<std::uint8_t, kEepromBytes>;

class SensorModel : public pc::machine::LinePeer {
 public:
  // The EEPROM as it stands; read it once the line has stopped (on real time the model
  // runs on the device thread).
  virtual Eeprom eeprom() const = 0;
  // Before attach: the EEPROM a sensor was left with by an earlier run.
  virtual void set_eeprom(const Eeprom& contents) = 0;
  // What the sensor saw and did, in order, as text lines with times: frames received,
  // break pulses with start and width, reports sent, images stored, restarts (the format is
  // in sensor/record.h).
  // Only so much is kept in memory (sensor/record.h): set_record_limit() changes the bound
  // (0 keeps nothing); a streamed record keeps nothing.
  virtual std::string record_text() const = 0;
  virtual void set_record_limit(std::size_t bytes) = 0;
  // Streams the record to the file at `path` from now on (created or emptied, never through
  // a symbolic link); false with one line in *error, beginning with `who`, when it cannot be
  // created. finish_record() writes out the rest and closes it, false with one line when a
  // write failed.
  virtual bool stream_record(const std::string& who, const std::string& path,
                             std::string* error) = 0;
  virtual bool finish_record(std::string* error) = 0;
  // Also hands each new record line (without its newline) to `listener` as it is written.
  virtual void set_record_listener(std::function<void(const std::string&)> listener) = 0;
  // A character arrived with a parity or framing error (a tty that marks them): taken as a
  // receive error, like a character in the wrong format.
  virtual void on_rx_error(pc::machine::Nanos t, std::uint8_t byte) = 0;
};

// Creates a sensor running `scenario` ("" or "default" for a working sensor). Returns null
// and sets *error for an unknown scenario.
std::unique_ptr<SensorModel> make_sensor(const std::string& scenario, std::string* error);

// The scenario names, each with a one-line description.
std::vector<std::pair<std::string, std::string>> scenarios();

}  // namespace sensor

#endif
