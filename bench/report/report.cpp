// Figures of the loader's own layers, printed as a small report; nothing is asserted.
// - receive framer: bytes per second through glRecvCharFromGPS, with the real report hooks;
// - port service: bytes per second through PlatServiceGPS from a full receive ring on the
//   virtual machine, beside the framer alone;
// - transmit path: 135-byte set frames per second through PlatSendBlkToGPS, without and with
//   the debug trace (printed to /dev/null);
// - a whole accepted load: bench_loader's figures (quarn001 as a child on virtual time, and
//   CPU over wall on real time with and without idling), beside the same load in process;
// - heap: undefined references to the allocator in the object files of quarn/, ilib/ and
//   platform/ (nm), and the allocations made during a whole load in process;
// - static data of those object files (size).
// Usage: report [seconds per figure, default 0.5]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/report/heap_count.h"
#include "ilib/gpslib.h"
#include "pc/testing/testing.h"
#include "platform/serial.h"
#include "quarn/parser.h"
#include "sensor/sensor.h"
#include "tests/support/load_in_process.h"

using test_support::InProcessLoad;
using test_support::InProcessResult;
using test_support::load_in_process;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Appends `payload` framed and stuffed as the sensor sends it.
void append_frame(std::vector<UBYTE>* wire, UBYTE id, const std::vector<UBYTE>& payload) {
  wire->push_back(DLE);
  wire->push_back(id);
  for (UBYTE b : payload) {
    if (b == DLE)
      wire->push_back(DLE);
    wire->push_back(b);
  }
  wire->push_back(DLE);
  wire->push_back(ETX);
}

std::vector<UBYTE> image_of_build() {
  std::vector<UBYTE> image(SEEPROM_IMAGE_SIZE);
  for (int i = 0; i < SEEPROM_IMAGE_SIZE; ++i)
    image[ConfigToLoad[i].addr] = ConfigToLoad[i].data;
  return image;
}

// What a sensor sends in a load and a read-back: version report, image report, accept.
std::vector<UBYTE> report_stream() {
  std::vector<UBYTE> image = image_of_build();
  UINT16 sum = ComputeSEEPROMChksum(image.data());
  std::vector<UBYTE> readback = {0x11, 0x00, 0x80};
  readback.insert(readback.end(), image.begin(), image.end());
  readback.push_back(static_cast<UBYTE>(sum >> 8));
  readback.push_back(static_cast<UBYTE>(sum & 0xFF));
  std::vector<UBYTE> wire;
  append_frame(&wire, 0x45, {0x02, 0x10, 0x0C, 0x16, 0x7E, 0x01, 0x05, 0x03, 0x0B, 0x7D});
  append_frame(&wire, 0x8F, readback);
  append_frame(&wire, 0x8F, {0x12});
  return wire;
}

std::vector<UBYTE> set_frame() {
  std::vector<UBYTE> image = image_of_build();
  UINT16 sum = ComputeSEEPROMChksum(image.data());
  std::vector<UBYTE> frame = {DLE, 0x8E, 0x10, 0x00, 0x80};
  frame.insert(frame.end(), image.begin(), image.end());
  frame.push_back(static_cast<UBYTE>(sum >> 8));
  frame.push_back(static_cast<UBYTE>(sum & 0xFF));
  frame.push_back(DLE);
  frame.push_back(ETX);
  return frame;
}

double framer_bytes_per_second(double budget) {
  std::vector<UBYTE> wire = report_stream();
  glLibraryInit(0, 0);
  long long bytes = 0;
  auto start = Clock::now();
  do {
    for (int r = 0; r < 1000; ++r) {
      for (UBYTE b : wire)
        glRecvCharFromGPS(b);
    }
    bytes += 1000LL * static_cast<long long>(wire.size());
  } while (seconds_since(start) < budget);
  return bytes / seconds_since(start);
}

// The ring filled as the interrupt routine fills it, up to its 1023 places.
void fill_receive_ring(const std::vector<UBYTE>& wire, std::size_t* at) {
  while (serial_rx_buff_char_cnt < SERIAL_BUFF_SIZE - 1) {
    *serial_in_head_ptr = wire[*at];
    *at = (*at + 1) % wire.size();
    UBYTE* next = serial_in_head_ptr + 1;
    serial_in_head_ptr =
        next == serial_incoming_buffer + SERIAL_BUFF_SIZE ? serial_incoming_buffer : next;
    serial_rx_buff_char_cnt = static_cast<INT16>(serial_rx_buff_char_cnt + 1);
  }
}

double port_service_bytes_per_second(double budget, double* fill_share) {
  std::vector<UBYTE> wire = report_stream();
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked});
  glLibraryInit(0, 0);
  PlatInit(1, 0);
  std::size_t at = 0;
  long long bytes = 0;
  double filling = 0;
  auto start = Clock::now();
  do {
    auto fill_start = Clock::now();
    fill_receive_ring(wire, &at);
    filling += seconds_since(fill_start);
    bytes += serial_rx_buff_char_cnt;
    PlatServiceGPS();
    pc::testing::clear_calls();
  } while (seconds_since(start) < budget);
  double total = seconds_since(start);
  PlatRestore();
  *fill_share = filling / total;
  return bytes / (total - filling);
}

// Frames queued per second; the ring is emptied after each, as the line would empty it.
double frames_per_second(double budget, bool trace) {
  std::vector<UBYTE> frame = set_frame();
  pc::testing::boot({nullptr, nullptr, pc::testing::kImrMasked});
  PlatInit(1, 0);
  int saved_stdout = -1;
  if (trace) {
    std::fflush(stdout);
    saved_stdout = dup(1);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  debug_mode = trace ? 1 : 0;
  long long frames = 0;
  auto start = Clock::now();
  do {
    if (PlatSendBlkToGPS(frame.data(), static_cast<INT16>(frame.size())) != 0) {
      frames = 0;
      break;
    }
    pc_disable();
    flush_tx_serial_buffer();
    pc_enable();
    pc::testing::clear_calls();
    ++frames;
  } while (seconds_since(start) < budget);
  double total = seconds_since(start);
  debug_mode = 0;
  if (trace) {
    std::fflush(stdout);
    dup2(saved_stdout, 1);
    close(saved_stdout);
  }
  PlatRestore();
  return frames / total;
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      if (i > from)
        parts.push_back(text.substr(from, i - from));
      from = i + 1;
    }
  }
  return parts;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Undefined references to the C and C++ allocators, member by member of each archive.
void report_allocator_references(const std::vector<std::string>& archives) {
  static const char* const kAllocators[] = {"malloc",        "calloc",         "realloc", "free",
                                            "aligned_alloc", "posix_memalign", "_Znwm",   "_Znam",
                                            "_ZdlPv",        "_ZdaPv",         "strdup"};
  int found = 0, members = 0;
  for (const std::string& archive : archives) {
    std::string member = base_name(archive);
    for (const std::string& line : split(run("nm -u " + archive + " 2>/dev/null"), '\n')) {
      if (line.back() == ':') {
        member = line.substr(0, line.size() - 1);
        ++members;
        continue;
      }
      std::vector<std::string> fields = split(line, ' ');
      const std::string& symbol = fields.back();
      for (const char* allocator : kAllocators) {
        if (symbol == allocator || symbol.rfind(std::string(allocator) + "@", 0) == 0) {
          std::printf("  %s refers to %s\n", member.c_str(), symbol.c_str());
          ++found;
        }
      }
    }
  }
  std::printf("  %d allocator references in %d object files (nm -u)\n", found, members);
}

void report_static_data(const std::vector<std::string>& archives) {
  std::printf("  %-28s %8s %8s %8s\n", "object", "text", "data", "bss");
  long long text = 0, data = 0, bss = 0;
  for (const std::string& archive : archives) {
    for (const std::string& line : split(run("size " + archive + " 2>/dev/null"), '\n')) {
      std::vector<std::string> cols;
      for (const std::string& part : split(line, '\t')) {
        for (const std::string& word : split(part, ' '))
          cols.push_back(word);
      }
      if (cols.size() < 6 || cols[0] == "text")
        continue;
      long long t = std::atoll(cols[0].c_str()), d = std::atoll(cols[1].c_str()),
                b = std::atoll(cols[2].c_str());
      text += t, data += d, bss += b;
      std::printf("  %-28s %8lld %8lld %8lld\n", cols[5].c_str(), t, d, b);
    }
  }
  std::printf("  %-28s %8lld %8lld %8lld\n", "total", text, data, bss);
}

// Wall milliseconds of whole accepted loads run in this process, sorted; empty if one failed.
std::vector<double> in_process_loads(int runs) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    std::string error;
    std::unique_ptr<sensor::SensorModel> sensor = sensor::make_sensor("default", &error);
    InProcessLoad load;
    load.com1 = sensor.get();
    load.keys = "   n";
    auto start = Clock::now();
    InProcessResult r = load_in_process(load);
    ms.push_back(seconds_since(start) * 1e3);
    if (r.exit_code != 0)
      return {};
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// The figures of bench_loader (the quarn001 binary as a child: virtual time, and real time
// with and without idling), as it prints them; the median of its virtual-time loads.
double relay_loader_bench(int runs) {
  double median = 0;
  std::string out = run(std::string(QUARN_BENCH_LOADER) + " " + std::to_string(runs) + " 2>&1");
  for (const std::string& line : split(out, '\n')) {
    std::printf("  %s\n", line.c_str());
    std::size_t at = line.find("median ");
    if (median == 0 && at != std::string::npos)
      median = std::atof(line.c_str() + at + 7);
  }
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
  if (budget <= 0)
    budget = 0.5;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0)
    load[0] = -1;
  std::printf("machine: %ld cores, load average %.2f %.2f %.2f\n", cores, load[0], load[1],
              load[2]);

  double framer = framer_bytes_per_second(budget);
  double fill_share = 0;
  double service = port_service_bytes_per_second(budget, &fill_share);
  std::printf("receive\n");
  std::printf("  framer (glRecvCharFromGPS)          %8.1f MB/s  %6.1f ns/byte\n", framer / 1e6,
              1e9 / framer);
  std::printf(
      "  port service (PlatServiceGPS, ring) %8.1f MB/s  %6.1f ns/byte"
      "  (framer/service %.1fx; ring refill %.0f %% of the time, not counted)\n",
      service / 1e6, 1e9 / service, framer / service, 100 * fill_share);
  std::printf("  the line brings 872.7 bytes/s (9600 baud, 11 bits)\n");

  double plain = frames_per_second(budget, false);
  double traced = frames_per_second(budget, true);
  std::printf("transmit (PlatSendBlkToGPS, 135-byte set frame, 138 on the wire)\n");
  std::printf("  no trace   %10.0f frames/s  %8.2f us/frame\n", plain, 1e6 / plain);
  std::printf("  debug trace%10.0f frames/s  %8.2f us/frame  (no trace/trace %.1fx)\n", traced,
              1e6 / traced, plain / traced);

  const int runs = 20;
  std::printf("whole accepted load of variant 1 against the sensor model\n");
  double child_median = relay_loader_bench(runs);
  std::vector<double> loads = in_process_loads(runs);
  if (loads.empty()) {
    std::printf("  in process: load failed\n");
  } else {
    double median = loads[loads.size() / 2];
    std::printf(
        "  in process, virtual time, %d runs: wall min %.2f ms, median %.2f ms, max %.2f ms", runs,
        loads.front(), median, loads.back());
    if (child_median > 0)
      std::printf("  (child process/in process %.1fx)", child_median / median);
    std::printf("\n");
  }

  std::vector<std::string> objects = split(QUARN_LOADER_OBJECTS, ',');
  std::printf("heap, statically\n");
  report_allocator_references(objects);
  std::printf("heap, during a whole accepted load in process (virtual time)\n");
  report_load_allocations();
  std::printf("static data of the loader's object files (size, bytes)\n");
  report_static_data(objects);
  return 0;
}
