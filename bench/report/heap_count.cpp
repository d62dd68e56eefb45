/*
 * Replaces the allocator entry points of the whole program with wrappers that note the call and
 * pass it on to glibc. While counting is on, each noted call adds to a total and leaves its stack
 * in a fixed table. The report switches counting on just around one load, and only afterwards
 * walks the stacks, looks up their addresses with addr2line and groups the allocations by maker,
 * since that work allocates too. In a sanitizer build the report is a single line saying that
 * nothing was counted.
 */
#include "bench/report/heap_count.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sensor/sensor.h"
#include "tests/support/load_in_process.h"

using test_support::InProcessLoad;
using test_support::InProcessResult;
using test_support::load_in_process;

// Under a sanitizer the allocator is the sanitizer's own and must not be replaced.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_COUNT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_COUNT_SANITIZED 1
#endif
#endif

#ifdef HEAP_COUNT_SANITIZED

void report_load_allocations() {
  std::printf("  not counted: a sanitizer owns the allocator in this build\n");
}

#else

// glibc's own entry points. The wrappers need them because calling malloc from the replaced malloc
// would call itself without end.
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);
extern "C" void __libc_free(void* p);

namespace {

constexpr int kFrames = 24;
// Past 65536 allocations the total still grows but no stack is kept, so the later ones are missing
// from the counts by maker.
constexpr int kMaxRecords = 1 << 16;

struct Record {
  int depth;
  void* frame[kFrames];
};

// Static storage: the allocator must not allocate to note an allocation.
Record records[kMaxRecords];
int record_count;
long long allocations;
bool counting;
thread_local bool inside;

// The inside flag goes up before backtrace, which may allocate: that nested call comes back here,
// finds the flag set and returns, so it is neither counted nor able to recurse. The flag is per
// thread, so one thread taking a stack does not hide another's allocations.
void note() {
  if (!counting || inside)
    return;
  inside = true;
  ++allocations;
  if (record_count < kMaxRecords) {
    Record& r = records[record_count++];
    r.depth = backtrace(r.frame, kFrames);
  }
  inside = false;
}

Dl_info self;

// Two addresses belong to the same loaded object when dladdr gives them the same base. Needs self
// to be filled in first; an address that dladdr cannot place counts as outside.
bool in_this_program(void* address) {
  Dl_info info;
  return dladdr(address, &info) != 0 && info.dli_fbase == self.dli_fbase;
}

struct Place {
  std::string function;
  std::string file;
};

// Function and source file of each address of this program (addr2line); for code inlined
// there, the function it was inlined into.
std::map<void*, Place> places_of(const std::set<void*>& addresses) {
  std::map<void*, Place> places;
  for (void* a : addresses) {
    // addr2line wants the offset within the file, so the load base comes off as well: a return
    // address of base + 0x1235 is looked up as 0x1234.
    char command[256];
    // A return address: the call lies just before it.
    std::snprintf(
        command, sizeof command, "addr2line -i -f -C -e /proc/%d/exe 0x%zx",
        static_cast<int>(getpid()),
        static_cast<std::size_t>(static_cast<char*>(a) - 1 - static_cast<char*>(self.dli_fbase)));
    if (FILE* p = popen(command, "r")) {
      char function[4096], file[4096];
      // With -i there is one pair of lines for each inlining level, innermost first. Each pair
      // overwrites the one before, so the outermost function stays.
      while (std::fgets(function, sizeof function, p) && std::fgets(file, sizeof file, p)) {
        function[std::strcspn(function, "\n")] = 0;
        file[std::strcspn(file, "\n")] = 0;
        places[a] = {function, file};
      }
      pclose(p);
    }
  }
  return places;
}

// A source of quarn/, ilib/ or platform/.
bool in_loader_module(const std::string& file) {
  static const char* const kModules[] = {"/quarn/", "/ilib/", "/platform/"};
  std::string root = QUARN_SOURCE_DIR;
  if (file.rfind(root, 0) != 0)
    return false;
  std::string rest = file.substr(root.size());
  for (const char* m : kModules) {
    // The slashes on both sides make this match a whole directory name: /quarn/main.c passes,
    // /quarn_old/main.c does not.
    if (rest.rfind(m, 0) == 0)
      return true;
  }
  return false;
}

}  // namespace

extern "C" void* malloc(size_t size) {
  note();
  return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
  note();
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size) {
  // A realloc counts as one allocation even when it only resizes a block.
  note();
  return __libc_realloc(p, size);
}

// Replaced along with the others so that blocks go back to the allocator they came from; frees are
// not counted.
extern "C" void free(void* p) {
  __libc_free(p);
}

void report_load_allocations() {
  dladdr(reinterpret_cast<void*>(&note), &self);
  void* warm[4];
  backtrace(warm, 4);  // loads the unwinder before anything is counted

  std::string error;
  // Made before counting starts, so building the sensor model stays out of the figures.
  std::unique_ptr<sensor::SensorModel> sensor = sensor::make_sensor("default", &error);
  InProcessLoad load;
  load.com1 = sensor.get();
  load.keys = "   n";
  record_count = 0;
  allocations = 0;
  counting = true;
  InProcessResult result = load_in_process(load);
  // Off before the containers below are filled, or their own allocations would be added to the
  // total being reported.
  counting = false;

  // Frame 0 is note(), frame 1 the interposed allocator; the first frame of this program
  // after them made the allocation, itself or through a library.
  std::vector<void*> maker(static_cast<std::size_t>(record_count), nullptr);
  std::set<void*> addresses;
  for (int i = 0; i < record_count; ++i) {
    for (int f = 2; f < records[i].depth; ++f) {
      if (in_this_program(records[i].frame[f])) {
        maker[static_cast<std::size_t>(i)] = records[i].frame[f];
        addresses.insert(records[i].frame[f]);
        break;
      }
    }
  }
  std::map<void*, Place> places = places_of(addresses);
  std::map<std::string, int> loader_makers, other_makers;
  int loader_count = 0, unattributed = 0;
  for (void* a : maker) {
    if (!a) {
      ++unattributed;
      continue;
    }
    // If addr2line gave nothing for the address, this inserts an empty place, which falls under
    // the other makers.
    const Place& place = places[a];
    std::string where = place.function + " (" + place.file + ")";
    if (in_loader_module(place.file)) {
      ++loader_count;
      ++loader_makers[where];
    } else {
      ++other_makers[place.function];
    }
  }

  bool accepted =
      result.exit_code == 0 && result.out.find("\nConfiguration Accepted!") != std::string::npos;
  std::printf(
      "  load %s, exit code %d; %lld allocations in all (machine, sensor model, "
      "harness), %d of them by the loader's modules\n",
      accepted ? "accepted" : "NOT ACCEPTED", result.exit_code, allocations, loader_count);
  for (const auto& kv : loader_makers)
    std::printf("    %5d by %s\n", kv.second, kv.first.c_str());
  // The counts are negated so that the map's ascending order puts the largest first: 40 and 7 are
  // stored as -40 and -7. A multimap keeps makers with equal counts.
  std::multimap<int, std::string> largest;
  for (const auto& kv : other_makers)
    largest.emplace(-kv.second, kv.first);
  int shown = 0;
  for (auto it = largest.begin(); it != largest.end() && shown < 3; ++it, ++shown)
    std::printf("    %5d by %.90s (not the loader's)\n", -it->first, it->second.c_str());
  if (unattributed)
    std::printf("  %d allocations with no frame of this program on their stack\n", unattributed);
}

#endif
