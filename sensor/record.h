// The sensor model's record: what it saw and did, one line per event, in the order the
// events happened. Tests and the end-to-end and fault runs parse it, so its form is fixed:
//   <t> <kind>[ <key>=<value>]...
// <t> and every time or width value are machine nanoseconds (decimal); ids and bytes are
// 0x-prefixed two-digit lower-case hexadecimal; flags are 0 or 1. Kinds and their keys:
//   power    scenario=NAME mode=text|kova          power-on (attach)
//   format   baud=N bits=N parity=C stop=N         the UART's line format changed
//   modem    dtr=F rts=F                           DTR or RTS changed
//   break    start=T width=T counted=F             a pulse, written when it ends
//   burst    start=T end=T pulses=N counted=N forced=F
//                                                  written when kBurstGap has passed
//   restart  cause=burst|reset                     the sensor restarted
//   boot                                           it came up in the KOVA protocol
//   frame    id=ID len=N wire=N status=S mode=M action=A
//                                  a received frame, when it ends: at its DLE ETX, at the
//                                  byte that cut it, or at the error or break that ended it;
//            len: payload bytes, unstuffed; wire: its bytes on the wire, delimiters included;
//            S: ok|cut|overflow|error|break (see kova::FrameStatus), M: text|boot|kova,
//            A: none (not in the KOVA protocol or not a sound frame), version, set, erase,
//            bad-set, busy (a set packet while four are still being written: not taken),
//            read, reset, ignored
//   stray    bytes=N                               bytes outside any frame, at the next frame
//   rxerror  byte=B                                a byte received with a line error
//   image    erased=F checksum=0xHHHH data=<256 hex digits>
//                                  an image stored: checksum is its two stored checksum
//                                  bytes, data the 126 image bytes and those two
//   send     id=ID len=N wire=N what=W             a packet queued for sending;
//            W: version, accepted, rejected, image, cut (a frame without its DLE ETX),
//            long (an over-long frame)
//   text     len=N                                 a text line queued
//   noise    bytes=N                               noise bytes queued
//   storm    bytes=N                               a run of DLE bytes queued
//   txbreak                                        a break queued from the sensor side
//   txdrop   bytes=N                               bytes that did not fit in the transmit
//                                                  buffer, dropped (a frame whole)
//   full     bytes=N                               the record kept in memory reached its
//                                                  bound of N bytes: nothing after it is kept
// Every line is written through Record::Event, whose calls are these value forms, so that
// no caller formats a field by hand.
#ifndef SENSOR_RECORD_H
#define SENSOR_RECORD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pc/machine/line.h"

namespace sensor {

class Record {
 public:
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();

  // One line being built; it is added to the record when the builder goes out of scope,
  // that is at the end of the statement that began it:
  //   record.event(t, "modem").flag("dtr", dtr).flag("rts", rts);
  class Event {
   public:
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    Event& num(const char* key, long long value);        // times, widths, counts: decimal
    Event& hex(const char* key, std::uint8_t value);     // ids and bytes: 0xhh
    Event& hex16(const char* key, std::uint16_t value);  // 0xhhhh
    Event& flag(const char* key, bool value);            // 0 or 1
    Event& name(const char* key, const std::string& value);
    // Hexadecimal digits, two per byte, without a prefix.
    Event& digits(const char* key, const std::uint8_t* bytes, std::size_t n);

   private:
    friend class Record;
    Event(Record& record, pc::machine::Nanos t, const char* kind);
    void key(const char* key);

    Record& record_;
    std::string line_;
  };

  Event event(pc::machine::Nanos t, const char* kind) { return Event(*this, t, kind); }

  // The record kept in memory: everything up to the memory bound, unless it is streamed.
  const std::string& text() const { return text_; }
  // How much text() may hold (kDefaultMemoryLimit unless set); when the next line would pass
  // it, a "full" line ends text(). 0 keeps nothing.
  void set_memory_limit(std::size_t bytes) { memory_limit_ = bytes; }
  // What text() holds, and from now on each line as it is written, goes to the file at `path`
  // (created or emptied, never through a symbolic link); none is kept in memory. False with one
  // line in *error, beginning with `who` (the option or variable that named it), when it cannot be
  // created.
  bool stream_to(const std::string& who, const std::string& path, std::string* error);
  // Writes out what is still held for the file and closes it. False with one line in *error
  // when a write to it failed (the record ends there).
  bool finish(std::string* error);
  // Also hands each new line (without its newline) to `listener` as it is added.
  void set_listener(std::function<void(const std::string&)> listener) {
    listener_ = std::move(listener);
  }

 private:
  void add(const std::string& line);
  void write_out();

  static constexpr std::size_t kDefaultMemoryLimit = 1 << 20;
  // Text gathered for the file before a write.
  static constexpr std::size_t kWriteSize = 4096;

  std::string text_;
  std::size_t memory_limit_ = kDefaultMemoryLimit;
  bool full_ = false;
  std::function<void(const std::string&)> listener_;
  int fd_ = -1;
  std::string who_, path_, pending_;
  int write_error_ = 0;
};

}  // namespace sensor

#endif
