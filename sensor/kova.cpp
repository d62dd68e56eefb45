/*
 * Builds and takes apart the DLE-framed packets of the protocol, and computes the image checksum.
 * frame() doubles each DLE in the payload, and the deframer undoes this one byte at a time,
 * keeping its state between calls. Within a frame, a DLE is held until the next byte shows whether
 * it is data, the end or a new frame.
 */
#include "sensor/kova.h"

#include <utility>

namespace sensor {
namespace kova {

std::vector<std::uint8_t> frame(std::uint8_t id, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out;
  // Room for the worst case, where each payload byte is a DLE and is doubled.
  out.reserve(payload.size() * 2 + 4);
  out.push_back(kDle);
  out.push_back(id);
  for (std::uint8_t b : payload) {
    if (b == kDle)
      out.push_back(kDle);
    out.push_back(b);
  }
  out.push_back(kDle);
  out.push_back(kEtx);
  return out;
}

// Sums big-endian 16-bit words and keeps the low 16 bits: a word sum of 0x6000 gives 0x105A5, cut
// to 0x05A5.
std::uint16_t image_checksum(const std::uint8_t* image) {
  std::uint32_t sum = 0;
  for (std::size_t k = 0; k < kImageBytes / 2; ++k) {
    sum += static_cast<std::uint32_t>(image[2 * k]) << 8 | image[2 * k + 1];
  }
  return static_cast<std::uint16_t>(sum + 0xA5A5);
}

const char* status_name(FrameStatus s) {
  switch (s) {
    case FrameStatus::kOk:
      return "ok";
    case FrameStatus::kCut:
      return "cut";
    case FrameStatus::kOverflow:
      return "overflow";
    case FrameStatus::kError:
      return "error";
    case FrameStatus::kBreak:
      return "break";
  }
  return "?";
}

// One byte can both end a frame and start another, so the caller must check both flags. *frame is
// written only when a frame ends.
Deframer::Result Deframer::feed(std::uint8_t byte, Frame* frame) {
  Result r;
  switch (state_) {
    case State::kIdle:
      if (byte == kDle) {
        state_ = State::kIdleDle;
      } else {
        ++stray_;
      }
      break;
    case State::kIdleDle:
      // DLE DLE and DLE ETX outside a frame open nothing: two more stray bytes.
      if (byte == kDle || byte == kEtx) {
        stray_ += 2;
        state_ = State::kIdle;
      } else {
        start(byte);
        r.started = true;
      }
      break;
    case State::kData:
      ++cur_.wire;
      if (byte == kDle) {
        state_ = State::kDataDle;
      } else {
        add(byte);
      }
      break;
    case State::kDataDle:
      if (byte == kDle) {
        ++cur_.wire;
        add(byte);
        state_ = State::kData;
      } else if (byte == kEtx) {
        ++cur_.wire;
        finish(cur_.length > capacity_ ? FrameStatus::kOverflow : FrameStatus::kOk, frame);
        r.ended = true;
      } else {
        // The DLE belongs to the new frame, not to the one it cuts.
        --cur_.wire;
        // The old frame must be handed over first, because start() overwrites cur_.
        finish(FrameStatus::kCut, frame);
        r.ended = true;
        start(byte);
        r.started = true;
      }
      break;
  }
  return r;
}

// Outside a frame this returns false and leaves *frame as it was.
bool Deframer::abandon(FrameStatus status, Frame* frame) {
  if (!in_frame()) {
    state_ = State::kIdle;
    return false;
  }
  finish(status, frame);
  return true;
}

std::size_t Deframer::take_stray() {
  return std::exchange(stray_, 0);
}

void Deframer::start(std::uint8_t id) {
  cur_ = Frame();
  cur_.id = id;
  // Counts the opening DLE and the id; a one-byte payload then brings it to 5 with DLE ETX.
  cur_.wire = 2;
  state_ = State::kData;
}

void Deframer::add(std::uint8_t byte) {
  // Bytes beyond the capacity are dropped but still counted in length, which is how the end of the
  // frame recognises an overflow.
  if (cur_.payload.size() < capacity_)
    cur_.payload.push_back(byte);
  ++cur_.length;
}

void Deframer::finish(FrameStatus status, Frame* frame) {
  cur_.status = status;
  *frame = std::move(cur_);
  cur_ = Frame();
  state_ = State::kIdle;
}

}  // namespace kova
}  // namespace sensor
