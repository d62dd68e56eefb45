// The sensor's own side of the KOVA link: framing with DLE stuffing, the receive deframer,
// and the checksum of the stored configuration image. Written from the protocol, not shared
// with the loader, so that the two check each other on the wire.
#ifndef SENSOR_KOVA_H
#define SENSOR_KOVA_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sensor {
namespace kova {

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kEtx = 0x03;

// Packet ids, and the sub-ids that begin the payload of 0x8E commands and 0x8F reports.
constexpr std::uint8_t kIdVersionRequest = 0x1F;
constexpr std::uint8_t kIdVersionReport = 0x45;
constexpr std::uint8_t kIdReset = 0x1E;
constexpr std::uint8_t kResetKey = 0x4B;  // the reset command's one payload byte
constexpr std::uint8_t kIdCommand = 0x8E;
constexpr std::uint8_t kIdReport = 0x8F;
constexpr std::uint8_t kSubSet = 0x10;
constexpr std::uint8_t kSubImage = 0x11;
constexpr std::uint8_t kSubAccepted = 0x12;
constexpr std::uint8_t kSubRejected = 0x13;

// Image bytes and the two checksum bytes that follow them in set and image packets.
constexpr std::size_t kImageBytes = 126;
constexpr std::size_t kStoredBytes = 128;

// The wire form of a packet: DLE, id, payload with every 0x10 doubled, DLE ETX.
std::vector<std::uint8_t> frame(std::uint8_t id, const std::vector<std::uint8_t>& payload);

// Sum of the 63 big-endian words of a 126-byte image plus 0xA5A5, modulo 65536.
std::uint16_t image_checksum(const std::uint8_t* image);

// How a received frame ended.
enum class FrameStatus {
  kOk,        // closed by DLE ETX
  kCut,       // a new frame began (DLE and another id) before DLE ETX
  kOverflow,  // closed by DLE ETX, but longer than the receive buffer holds
  kError,     // a byte with a parity or framing error arrived inside it
  kBreak,     // a break arrived inside it
};

const char* status_name(FrameStatus s);

struct Frame {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> payload;  // unstuffed; at most the deframer's capacity
  std::size_t length = 0;             // unstuffed payload length, also beyond the capacity
  std::size_t wire = 0;               // bytes on the wire from the opening DLE to its last byte
  FrameStatus status = FrameStatus::kOk;
};

// Removes framing and stuffing from the received byte stream. Bytes outside any frame are
// counted as stray and otherwise dropped.
class Deframer {
 public:
  explicit Deframer(std::size_t capacity) : capacity_(capacity) {}

  // What one byte did; both may be set when a new frame cuts the one in progress.
  struct Result {
    bool ended = false;    // `frame` holds a frame that ended with this byte
    bool started = false;  // this byte opened a new frame
  };
  Result feed(std::uint8_t byte, Frame* frame);

  // Abandons the frame in progress with `status`; true (and `frame` filled) if there was one.
  bool abandon(FrameStatus status, Frame* frame);

  bool in_frame() const { return state_ == State::kData || state_ == State::kDataDle; }
  // Stray bytes counted since the last call.
  std::size_t take_stray();

 private:
  enum class State { kIdle, kIdleDle, kData, kDataDle };
  void start(std::uint8_t id);
  void add(std::uint8_t byte);
  void finish(FrameStatus status, Frame* frame);

  std::size_t capacity_;
  State state_ = State::kIdle;
  Frame cur_;
  std::size_t stray_ = 0;
};

}  // namespace kova
}  // namespace sensor

#endif
