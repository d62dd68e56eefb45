// The fuzz_load target's seeds replayed in every build: each keeps the promises (the target
// aborts otherwise) and ends as the seed is meant to, so that the target still reaches every
// outcome it starts from.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/load_in_process.h"

using test_support::InProcessResult;

InProcessResult play_load(const uint8_t* data, size_t size);

namespace {

struct Seed {
  const char* name;
  int exit_code;
  const char* shows;         // console text this outcome writes
  const char* absent;        // console text it must not write
  const char* failure = "";  // the line the machine ends the run with, if it does
};

void PrintTo(const Seed& s, std::ostream* os) {
  *os << s.name;
}

const Seed kSeeds[] = {
    {"accepted", 0, "\nConfiguration Accepted!", "ERROR"},
    {"skip-break", 0, "\nConfiguration Accepted!", "ERROR"},
    {"debug-port-jam", 0, "\nConfiguration Accepted!", "ERROR"},
    {"rejected", 1, "\n\nERROR: SEEPROM Configuration Rejected.\n", "Accepted!"},
    {"early-accept", 1, "\n\nERROR: GPS did not acknowledge configuration message", "Accepted!"},
    {"damaged", 1, "\n\nERROR: GPS did not acknowledge configuration message", "Accepted!"},
    {"during-set", 1, "\n\nERROR: GPS did not acknowledge configuration message", "Accepted!"},
    {"noisy-accept", 1, "\n\nERROR: GPS did not acknowledge configuration message", "Accepted!"},
    {"line-errors-then-accept", 0, "\nConfiguration Accepted!", "ERROR"},
    {"force", 0, "\n\tPlease wait.", "\nSending New Configuration Data."},
    {"silent", 1, "\n\nERROR: GPS Not Responding\n", "Accepted!"},
    {"simulated", 1, "\n\nERROR: GPS Not Responding\n", "Accepted!"},
    {"verified", 0, "\nConfiguration Verified!", "ERROR"},
    {"verify-differs", 1, "\n\nERROR: SEEPROM Configuration Read Back Differs", "Verified!"},
    {"verify-too-early", 1, "\n\nERROR: GPS did not answer the read request", "Verified!"},
    {"port-zero", 1, "(SysGen:", "\nPress ESC",
     "COM0: this machine has no such serial port; it has COM1 and COM2"},
};

std::vector<uint8_t> seed_bytes(const Seed& seed) {
  std::ifstream in(std::string(QUARN_LOAD_SEEDS) + "/" + seed.name, std::ios::binary);
  EXPECT_TRUE(in.good()) << seed.name;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

class LoadSeed : public testing::TestWithParam<Seed> {};

TEST_P(LoadSeed, KeepsThePromisesAndEndsAsMeant) {
  const Seed& seed = GetParam();
  std::vector<uint8_t> data = seed_bytes(seed);
  InProcessResult r = play_load(data.data(), data.size());
  EXPECT_EQ(r.exit_code, seed.exit_code) << r.out;
  EXPECT_NE(r.out.find(seed.shows), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(seed.absent), std::string::npos) << r.out;
  EXPECT_EQ(r.failure, seed.failure);
}

// The runs share one machine, restarted for each: whatever ran before, a run ends as it does
// on a new machine. The seeds in one order, then in the other, give the same consoles.
TEST(LoadSeeds, EachRunStartsOnAMachineAsNew) {
  std::vector<std::string> first;
  for (const Seed& seed : kSeeds) {
    std::vector<uint8_t> data = seed_bytes(seed);
    first.push_back(play_load(data.data(), data.size()).out);
  }
  for (std::size_t i = std::size(kSeeds); i-- > 0;) {
    std::vector<uint8_t> data = seed_bytes(kSeeds[i]);
    EXPECT_EQ(play_load(data.data(), data.size()).out, first[i]) << kSeeds[i].name;
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, LoadSeed, testing::ValuesIn(kSeeds),
                         [](const testing::TestParamInfo<Seed>& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             c = c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
