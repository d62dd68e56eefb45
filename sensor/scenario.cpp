/*
 * Holds the table of sensor behaviours and finds them by name. Each entry starts from the working
 * sensor's delays and the defaults in Scenario, and a tune function then changes what sets that
 * behaviour apart. Callers get pointers into the table, which is constant and lasts as long as the
 * program.
 */
#include "sensor/scenario.h"

#include <cstring>

#include "sensor/sensor.h"

namespace sensor {
namespace {

// Sets the two delays that Scenario leaves at 0, without which the sensor would boot and answer at
// once. The two strings are kept as pointers, so they must outlive the entry; literals do.
Scenario base(const char* name, const char* description) {
  Scenario s;
  s.name = name;
  s.description = description;
  s.boot_delay = kBootDelay;
  s.write_delay = kWriteDelay;
  return s;
}

// Runs tune after base, so that it can override a delay: late-answer turns the 1 s write delay
// into 12 s. It takes a plain function pointer, so a lambda given here can capture nothing.
Scenario make(const char* name, const char* description, void (*tune)(Scenario&)) {
  Scenario s = base(name, description);
  tune(s);
  return s;
}

const Scenario kScenarios[] = {
    base("default", "a working sensor: text at power-on, forced into KOVA by break bursts"),
    make("none", "no sensor on the line: sends nothing, sees nothing",
         [](Scenario& s) { s.present = false; }),
    make("reject", "rejects every set-configuration packet",
         [](Scenario& s) { s.set_answer = SetAnswer::kReject; }),
    make("no-answer", "never answers a set-configuration packet",
         [](Scenario& s) { s.set_answer = SetAnswer::kNone; }),
    make("late-answer", "answers a set-configuration packet only after 12 s",
         [](Scenario& s) { s.write_delay = kLateWriteDelay; }),
    make("early-version", "comes up after the first two bursts only; silent after the third",
         [](Scenario& s) { s.boots_allowed = 2; }),
    make("slow-boot", "boots 7 s after the last break pulse",
         [](Scenario& s) { s.boot_delay = kSlowBootDelay; }),
    make("binary", "in the KOVA protocol from power-on (boots and reports, no text)",
         [](Scenario& s) { s.starts_binary = true; }),
    make("noise", "sends noise bytes (never a DLE) between frames, every 50 ms",
         [](Scenario& s) { s.noise = true; }),
    make("corrupt-rx", "flips a bit of every received frame's 21st payload byte: sets fail",
         [](Scenario& s) { s.corrupt_rx = true; }),
    make("drop-rx", "loses every 64th byte it receives", [](Scenario& s) { s.drop_rx_every = 64; }),
    make("drop-bytes", "drops a payload byte of every packet it sends: each arrives one short",
         [](Scenario& s) { s.drop_tx = true; }),
    make("cut-frame", "sends a frame cut short (DLE 0x8F 0x12, no DLE ETX) before each packet",
         [](Scenario& s) { s.cut_before = true; }),
    make("long-frame", "sends an over-long 0x45 frame (400 payload bytes) before each packet",
         [](Scenario& s) { s.long_before = true; }),
    make("dle-storm", "sends a run of 256 DLE bytes before each packet",
         [](Scenario& s) { s.storm_before = true; }),
    make("sensor-break", "sends a break before each packet",
         [](Scenario& s) { s.break_before = true; }),
    make("stores-wrong", "accepts a set packet but stores it with bit 0 of image byte 14 flipped",
         [](Scenario& s) { s.stores_wrong = true; }),
    make("no-read", "never answers a read request", [](Scenario& s) { s.answers_read = false; }),
    make("noisy-answer",
         "rejects every set packet; the reject's sub-id arrives as 0x12 with a parity error",
         [](Scenario& s) {
           // Both settings are needed: the reject's 0x13 with bit 0 flipped reads 0x12, the
           // accepted sub-id, while an accepted 0x12 would turn into 0x13.
           s.set_answer = SetAnswer::kReject;
           s.garble_verdict = true;
         }),
};

}  // namespace

// Matches the whole name, case included, and returns the first match, so names in the table must
// be unique. `name` must not be null.
const Scenario* find_scenario(const char* name) {
  for (const Scenario& s : kScenarios) {
    if (std::strcmp(s.name, name) == 0)
      return &s;
  }
  return nullptr;
}

const Scenario* all_scenarios(std::size_t* count) {
  *count = sizeof kScenarios / sizeof kScenarios[0];
  return kScenarios;
}

}  // namespace sensor
