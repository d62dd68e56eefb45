// What the codecs of a serial line's wire make of the bytes they are fed: one event per byte
// at most, plain values, so that each end (the loader's lines, the sensor program's) maps
// them onto its own model of the line.
#ifndef LINE_CODECS_EVENT_H
#define LINE_CODECS_EVENT_H

#include <cstdint>

namespace line_codecs {

struct Event {
  enum Kind : std::uint8_t {
    kNone,
    // value: a received byte; flags: the pc::machine::RxFlag errors it arrived with.
    kData,
    // A break was received (PARMRK, RFC 2217 NOTIFY-LINESTATE): a receiver reads it as one
    // 0x00 with break and framing error.
    kBreak,
    // value: a nullmodem line state (kNullmodemRts, kNullmodemDtr, kNullmodemBreak).
    kState,
    // value: the second byte of a nullmodem pair FF b that no nullmodem peer sends, such as
    // a Telnet client's or server's IAC DO: neither data nor a line state.
    kForeign,
    // RFC 2217 server: the client set the line format (see Rfc2217Server::format()).
    kFormat,
    // RFC 2217 server: the client purged what waits to go to the line.
    kPurge,
    // RFC 2217 client: the server notified modem lines that differ from the last ones.
    kModem,
  };
  Kind kind = kNone;
  std::uint8_t value = 0;
  std::uint8_t flags = 0;
};

}  // namespace line_codecs

#endif
