// What a codec of the wire makes of a stream, for the fuzz targets that write it again and
// read it back: its events in order, and how a target says a broken promise.
#ifndef TESTS_FUZZ_DECODED_EVENTS_H
#define TESTS_FUZZ_DECODED_EVENTS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "line_codecs/event.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
  fprintf(stderr, "%s\n", what);
  abort();
}

// The events a new `Decoder` makes of the bytes, without the bytes that make none.
template <typename Decoder>
std::vector<line_codecs::Event> decoded(const uint8_t* data, size_t size) {
  Decoder decoder;
  std::vector<line_codecs::Event> events;
  for (size_t i = 0; i < size; ++i) {
    line_codecs::Event e = decoder.feed(data[i]);
    if (e.kind != line_codecs::Event::kNone)
      events.push_back(e);
  }
  return events;
}

inline bool same_events(const std::vector<line_codecs::Event>& a,
                        const std::vector<line_codecs::Event>& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].value != b[i].value || a[i].flags != b[i].flags)
      return false;
  }
  return true;
}

}  // namespace fuzz

#endif
