// Stands in for the library's receive framer in the platform tests: records every byte it is
// offered and refuses the ones a test asks it to, as a framer still busy would.
#ifndef TESTS_PLATFORM_FAKE_FRAMER_H
#define TESTS_PLATFORM_FAKE_FRAMER_H

#include <cstdint>
#include <functional>
#include <vector>

namespace fake_framer {

// Bytes offered, in order, refused ones included.
extern std::vector<std::uint8_t> offered;
// Asked for each offered byte: true refuses it. Empty: every byte is taken.
extern std::function<bool(std::uint8_t)> refuse;
// Run on each offered byte before the answer, as code inside the framer would.
extern std::function<void(std::uint8_t)> inside;
// For each byte lost to a line error that the framer was told of: how many bytes had been
// offered before it. refuse_lost, when set, refuses the news as a busy framer would.
extern std::vector<std::size_t> lost_after;
extern std::function<bool()> refuse_lost;

void reset();

}  // namespace fake_framer

#endif
