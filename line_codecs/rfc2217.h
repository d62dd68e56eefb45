// The Com Port Control Option of Telnet (RFC 2217): its command numbers, the SET-CONTROL
// values and the bits of its line-state and modem-state notifications.
#ifndef LINE_CODECS_RFC2217_H
#define LINE_CODECS_RFC2217_H

#include <cstdint>

namespace line_codecs::rfc2217 {

// Client commands; the server answers each with the same number plus kServerOffset (but
// the flow-control pair, which has no answer) and sends its own notifications so numbered.
constexpr std::uint8_t kSignature = 0;
constexpr std::uint8_t kSetBaudrate = 1;
constexpr std::uint8_t kSetDatasize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopsize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kNotifyLinestate = 6;
constexpr std::uint8_t kNotifyModemstate = 7;
constexpr std::uint8_t kFlowcontrolSuspend = 8;
constexpr std::uint8_t kFlowcontrolResume = 9;
constexpr std::uint8_t kSetLinestateMask = 10;
constexpr std::uint8_t kSetModemstateMask = 11;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;

// SET-PARITY values 1 to 5.
constexpr char kParityLetters[] = "?NOEMS";

// SET-CONTROL values.
constexpr std::uint8_t kControlFlowRequest = 0;
constexpr std::uint8_t kControlNoFlow = 1;
constexpr std::uint8_t kBreakRequest = 4;
constexpr std::uint8_t kBreakOn = 5;
constexpr std::uint8_t kBreakOff = 6;
constexpr std::uint8_t kDtrRequest = 7;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsRequest = 10;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
constexpr std::uint8_t kInboundFlowRequest = 13;
constexpr std::uint8_t kInboundNoFlow = 14;
constexpr std::uint8_t kInboundHardwareFlow = 16;
constexpr std::uint8_t kInboundDtrFlow = 18;

// NOTIFY-LINESTATE bits.
constexpr std::uint8_t kLineBreak = 0x10;
constexpr std::uint8_t kLineFramingError = 0x08;
constexpr std::uint8_t kLineParityError = 0x04;

// NOTIFY-MODEMSTATE bits (the low four are the deltas).
constexpr std::uint8_t kModemDcd = 0x80;
constexpr std::uint8_t kModemRi = 0x40;
constexpr std::uint8_t kModemDsr = 0x20;
constexpr std::uint8_t kModemCts = 0x10;

// PURGE-DATA values.
constexpr std::uint8_t kPurgeToClient = 1;
constexpr std::uint8_t kPurgeToLine = 2;
constexpr std::uint8_t kPurgeBoth = 3;

}  // namespace line_codecs::rfc2217

#endif
