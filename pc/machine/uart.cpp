#include "pc/machine/uart.h"

namespace pc::machine {

Uart::Uart(UartBus& bus, int irq) : bus_(bus), irq_(irq) {
  reported_ = format();
}

void Uart::plug(LinePeer* peer) {
  peer_ = peer;
  if (peer_)
    peer_->attach(this);
}

LineFormat Uart::format() const {
  LineFormat f;
  std::uint16_t d = divisor();
  f.baud = d ? kBaudAtDivisor1 / d : 0;
  f.data_bits = 5 + (lcr_ & kLcrWordLength);
  if (!(lcr_ & kLcrParityEnable)) {
    f.parity = 'N';
  } else if (lcr_ & kLcrStickParity) {  // EPS selects a bit of 0 (space) or 1 (mark)
    f.parity = (lcr_ & kLcrEvenParity) ? 'S' : 'M';
  } else {
    f.parity = (lcr_ & kLcrEvenParity) ? 'E' : 'O';
  }
  f.stop_bits = (lcr_ & kLcrTwoStopBits) ? 2 : 1;
  return f;
}

std::uint8_t Uart::iir() const {
  if ((ier_ & kIerElsi) && (lsr_ & kLsrErrors))
    return kIirLineStatus;
  if ((ier_ & kIerErbfi) && (lsr_ & kLsrDr))
    return kIirRxData;
  if ((ier_ & kIerEtbei) && thre_cause_)
    return kIirTxEmpty;
  if ((ier_ & kIerEdssi) && (msr_ & kMsrDeltas))
    return kIirModemStatus;
  return kIirNoInterrupt;
}

void Uart::update() {
  bool level = iir() != kIirNoInterrupt && (mcr_ & kMcrOut2);
  if (level != irq_level_) {
    irq_level_ = level;
    bus_.set_irq(irq_, level);
  }
}

void Uart::note(const Note& n) {
  // The queue is emptied on the device context right after every access; it only fills when
  // that context is stalled, and then the newest notifications are dropped and counted, so
  // that the host can say the line lost them.
  if (note_count_ == kNotes) {
    ++lost_notes_;
    bus_.wake();
    return;
  }
  notes_[(note_head_ + note_count_) % kNotes] = n;
  ++note_count_;
  bus_.wake();
}

void Uart::deliver_notes() {
  while (note_count_) {
    Note n = notes_[note_head_];
    note_head_ = (note_head_ + 1) % kNotes;
    --note_count_;
    if (!peer_)
      continue;
    switch (n.kind) {
      case Note::kByte:
        peer_->on_byte(n.t, n.byte);
        break;
      case Note::kBreak:
        peer_->on_break(n.t, n.a);
        break;
      case Note::kFormat:
        peer_->on_format(n.t, n.format);
        break;
      case Note::kModem:
        peer_->on_modem(n.t, n.a, n.b);
        break;
    }
  }
}

void Uart::start_shift(Nanos t, std::uint8_t byte) {
  Nanos length = char_nanos(format());
  shifting_ = true;
  shift_byte_ = byte;
  shift_done_ = length == kNever ? kNever : t + length;
  shift_broken_ = (lcr_ & kLcrBreak) != 0;
  bus_.wake();
}

void Uart::finish_characters(Nanos t) {
  while (shifting_ && shift_done_ <= t) {
    Nanos done = shift_done_;
    if (!shift_broken_)
      note({Note::kByte, shift_byte_, false, false, done, {}});
    if (thr_full_) {
      thr_full_ = false;
      start_shift(done, thr_);
      thre_cause_ = true;
    } else {
      shifting_ = false;
    }
  }
  update();
}

void Uart::format_changed() {
  LineFormat f = format();
  if (f == reported_)
    return;
  reported_ = f;
  note({Note::kFormat, 0, false, false, now(), f});
}

std::uint8_t Uart::read(std::uint16_t offset) {
  catch_up();
  std::uint8_t value = 0;
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab)
        return dll_;
      value = rbr_;
      if (lsr_ & kLsrDr)
        bus_.wake();  // a peer may be waiting for the receiver
      lsr_ &= static_cast<std::uint8_t>(~kLsrDr);
      break;
    case kIer:
      return dlab ? dlm_ : ier_;
    case kIir:
      value = iir();
      if (value == kIirTxEmpty)
        thre_cause_ = false;
      break;
    case kLcr:
      return lcr_;
    case kMcr:
      return mcr_;
    case kLsr:
      value = lsr_;
      if (!thr_full_)
        value |= kLsrThre;
      if (!thr_full_ && !shifting_)
        value |= kLsrTemt;
      lsr_ &= static_cast<std::uint8_t>(~kLsrErrors);
      break;
    case kMsr:
      value = msr_;
      msr_ &= kMsrLines;
      break;
    case kScr:
      return scr_;
    default:
      return 0xFF;
  }
  update();
  return value;
}

void Uart::write(std::uint16_t offset, std::uint8_t value) {
  Nanos t = now();
  run_transmitter(t);
  bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab) {
        dll_ = value;
        format_changed();
        return;
      }
      thre_cause_ = false;
      if (!shifting_) {
        // An idle transmitter takes the byte into the shift register at once, so the
        // holding register is empty again.
        start_shift(t, value);
        thre_cause_ = true;
      } else {
        thr_ = value;  // a full holding register is overwritten, as on the chip
        thr_full_ = true;
      }
      break;
    case kIer: {
      if (dlab) {
        dlm_ = value;
        format_changed();
        return;
      }
      bool enabling = (value & kIerEtbei) && !(ier_ & kIerEtbei);
      ier_ = value & kIerMask;
      if (enabling && !thr_full_)
        thre_cause_ = true;
      break;
    }
    case kLcr: {
      bool was_break = (lcr_ & kLcrBreak) != 0;
      lcr_ = value;
      bool is_break = (lcr_ & kLcrBreak) != 0;
      if (is_break != was_break) {
        if (is_break && shifting_)
          shift_broken_ = true;
        note({Note::kBreak, 0, is_break, false, t, {}});
      }
      format_changed();
      break;
    }
    case kMcr: {
      std::uint8_t old = mcr_;
      mcr_ = value & kMcrMask;
      if ((old ^ mcr_) & (kMcrDtr | kMcrRts)) {
        note({Note::kModem, 0, (mcr_ & kMcrDtr) != 0, (mcr_ & kMcrRts) != 0, t, {}});
      }
      break;
    }
    case kScr:
      scr_ = value;
      return;
    default:  // LSR and MSR are read only
      return;
  }
  update();
}

// A character that arrives while the one before is still unread is transferred all the same,
// as the data sheet has it: it destroys the one before, and OE says one was lost.
void Uart::receive(std::uint8_t byte, std::uint8_t flags) {
  catch_up();
  if (lsr_ & kLsrDr)
    lsr_ |= kLsrOe;
  rbr_ = static_cast<std::uint8_t>(byte & (0xFFu >> (3 - (lcr_ & kLcrWordLength))));
  received_at_ = now();
  lsr_ |= kLsrDr;
  if (flags & kRxParityError)
    lsr_ |= kLsrPe;
  if (flags & kRxFramingError)
    lsr_ |= kLsrFe;
  if (flags & kRxBreak)
    lsr_ |= kLsrBi;
  update();
}

void Uart::set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd) {
  std::uint8_t now = static_cast<std::uint8_t>((cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) |
                                               (ri ? kMsrRi : 0) | (dcd ? kMsrDcd : 0));
  std::uint8_t changed = static_cast<std::uint8_t>((msr_ ^ now) & kMsrLines);
  // Each line's delta bit sits four bits below the line.
  std::uint8_t delta = static_cast<std::uint8_t>(changed >> 4);
  // RI reports only its trailing edge (TERI).
  if ((changed & kMsrRi) && (now & kMsrRi))
    delta &= static_cast<std::uint8_t>(~kMsrTeri);
  msr_ = static_cast<std::uint8_t>(now | (msr_ & kMsrDeltas) | delta);
  update();
}

}  // namespace pc::machine
