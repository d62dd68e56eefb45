#include "pc/machine/line_trace.h"

#include <algorithm>
#include <cmath>

namespace pc::machine {

namespace {

std::int64_t micros(Nanos t) {
  return (t + 500) / 1000;
}

int ones(std::uint8_t byte) {
  int n = 0;
  for (; byte; byte = static_cast<std::uint8_t>(byte & (byte - 1)))
    ++n;
  return n;
}

// The parity bit sent after `byte` (data bits only) in parity mode `parity` ('N': none).
bool parity_bit(char parity, std::uint8_t byte) {
  switch (parity) {
    case 'O':
      return ones(byte) % 2 == 0;
    case 'E':
      return ones(byte) % 2 == 1;
    case 'M':
      return true;
    default:  // 'S'
      return false;
  }
}

}  // namespace

LineTrace::LineTrace(LinePeer* inner, const std::string& port, const std::string& date)
    : inner_(inner), port_(port), date_(date) {}

void LineTrace::attach(LineHost* host) {
  host_ = host;
  tx_format_ = host->format();
  note_format(tx_format_);
  if (inner_)
    inner_->attach(this);
}

void LineTrace::note_format(const LineFormat& format) {
  Nanos length = char_nanos(format);
  if (length != kNever)  // a received break reaches a bit further back than a character
    longest_char_ = std::max<Nanos>(longest_char_, length + std::llround(1e9 / format.baud));
}

void LineTrace::set(Wire& wire, Nanos t, bool level) {
  if (level == wire.level)
    return;
  wire.level = level;
  wire.edges.push_back({t, level});
}

void LineTrace::draw(Wire& wire, Nanos end, const LineFormat& format, std::uint8_t byte,
                     std::uint8_t flags) {
  Nanos length = char_nanos(format);
  if (length == kNever)
    return;  // no speed programmed: nothing a decoder could read
  double bit = 1e9 / format.baud;
  // A break is the line held low for longer than a whole character: that is what tells it
  // from a 0x00 with a framing error. Its width is not reported, so it is drawn a bit longer.
  if (flags & kRxBreak)
    length += static_cast<Nanos>(std::llround(bit));
  Nanos start = end - length;
  if (start < wire.free) {
    start = wire.free;
    end = start + length;
  }
  wire.free = end;
  if (flags & kRxBreak) {
    set(wire, start, false);
    set(wire, end, true);
    return;
  }
  auto at = [&](int n) { return start + static_cast<Nanos>(std::llround(n * bit)); };
  byte = static_cast<std::uint8_t>(byte & (0xFFu >> (8 - format.data_bits)));
  set(wire, start, false);
  int n = 1;
  for (int i = 0; i < format.data_bits; ++i, ++n)
    set(wire, at(n), (byte >> i) & 1);
  if (format.parity != 'N') {
    bool p = parity_bit(format.parity, byte);
    set(wire, at(n++), (flags & kRxParityError) ? !p : p);
  }
  if (flags & kRxFramingError) {
    set(wire, at(n), false);
    set(wire, end, true);
  } else {
    set(wire, at(n), true);
  }
}

void LineTrace::on_byte(Nanos t, std::uint8_t byte) {
  draw(tx_, t, tx_format_, byte, 0);
  if (inner_)
    inner_->on_byte(t, byte);
}

void LineTrace::on_break(Nanos t, bool on) {
  set(tx_, t, !on);
  if (inner_)
    inner_->on_break(t, on);
}

void LineTrace::on_format(Nanos t, const LineFormat& format) {
  tx_format_ = format;
  note_format(format);
  if (inner_)
    inner_->on_format(t, format);
}

void LineTrace::on_modem(Nanos t, bool dtr, bool rts) {
  if (inner_)
    inner_->on_modem(t, dtr, rts);
}

Nanos LineTrace::next_event() const {
  return inner_ ? inner_->next_event() : kNever;
}

void LineTrace::on_time(Nanos t) {
  if (inner_)
    inner_->on_time(t);
}

void LineTrace::reported_until(Nanos t) {
  reported_until_ = t;
  if (inner_)
    inner_->reported_until(t);
}

void LineTrace::receive(std::uint8_t byte, std::uint8_t flags) {
  LineFormat format = host_->format();
  note_format(format);
  draw(rx_, host_->now(), format, byte, flags);
  host_->receive(byte, flags);
}

void LineTrace::take(std::string* text, bool last) {
  if (!header_written_) {
    header_written_ = true;
    if (!date_.empty())
      *text += "$date " + date_ + " $end\n";
    *text +=
        "$version QUARN machine line trace $end\n"
        "$timescale 1 us $end\n"
        "$scope module " +
        port_ +
        " $end\n"
        "$var wire 1 ! tx $end\n"
        "$var wire 1 \" rx $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n"
        "$dumpvars\n1!\n1\"\n$end\n";
    written_us_ = tx_.written_us = rx_.written_us = 0;  // the initial values are at #0
  }
  // A character not yet reported may still start this far back from the end of the last run,
  // however long ago that was (the host's clock, on real time, may be well past it). The
  // UART's registers are not read here: on real time this runs outside the machine's lock.
  Nanos limit = kNever;
  if (!last)
    limit = reported_until_ - longest_char_;
  for (;;) {
    Wire* wire = nullptr;
    if (!tx_.edges.empty() && tx_.edges.front().t <= limit)
      wire = &tx_;
    if (!rx_.edges.empty() && rx_.edges.front().t <= limit &&
        (!wire || rx_.edges.front().t < wire->edges.front().t))
      wire = &rx_;
    if (!wire)
      break;
    Edge e = wire->edges.front();
    wire->edges.pop_front();
    // A change never shares its wire's time stamp with the change before: a pulse shorter
    // than the timescale (the mark between a break and the start bit right after it) is
    // drawn one unit wide, not as two changes at one time that a reader takes as none.
    std::int64_t us = std::max({micros(e.t), written_us_, wire->written_us + 1});
    wire->written_us = us;
    if (us != written_us_) {
      *text += "#" + std::to_string(us) + "\n";
      written_us_ = us;
    }
    *text += e.level ? '1' : '0';
    *text += wire->id;
    *text += '\n';
  }
  // A character drawn after the one before may end after now: a decoder reads its stop bit
  // only if the trace goes on to its end.
  if (last && host_) {
    std::int64_t end = micros(std::max({host_->now(), tx_.free, rx_.free}));
    if (end > written_us_) {
      written_us_ = end;
      *text += "#" + std::to_string(written_us_) + "\n";
    }
  }
}

}  // namespace pc::machine
