/*
 * Routes port accesses to the PIC or a UART, and turns deadlines into interrupts and peer calls.
 * Register writes queue notes inside a UART; run_due() hands them to the peers, then keeps running
 * the earliest of the tick, transmitter and peer deadlines until none is due. next_event() and
 * run_due() both take peer times from peer_due(), so the wait and the run agree on any grace.
 */
#include "pc/machine/machine.h"

namespace pc::machine {

Machine::Machine(const Clock& clock, const MachineSetup& setup)
    : clock_(clock),
      pic_(setup.imr),
      uart_{Uart(*this, kComIrq[0]), Uart(*this, kComIrq[1])},
      peer_{setup.com[0], setup.com[1]} {
  uart_[0].plug(peer_[0]);
  uart_[1].plug(peer_[1]);
}

std::uint8_t Machine::inp(std::uint16_t port) {
  if (port == Pic::kCommandPort || port == Pic::kDataPort)
    return pic_.read(port);
  for (int i = 0; i < 2; ++i) {
    if (port >= kComBase[i] && port < kComBase[i] + 8)
      return uart_[i].read(port - kComBase[i]);
  }
  return 0xFF;
}

void Machine::outp(std::uint16_t port, std::uint8_t value) {
  if (port == Pic::kCommandPort || port == Pic::kDataPort) {
    pic_.write(port, value);
    return;
  }
  for (int i = 0; i < 2; ++i) {
    if (port >= kComBase[i] && port < kComBase[i] + 8) {
      uart_[i].write(port - kComBase[i], value);
      return;
    }
  }
}

Nanos Machine::next_event() const {
  Nanos next = tick_elsewhere_ ? kNever : tick_number_ * kTickNanos;
  for (int i = 0; i < 2; ++i) {
    Nanos t = uart_[i].transmit_deadline();
    if (t < next)
      next = t;
  }
  for (int i = 0; i < 2; ++i) {
    Nanos t = peer_due(i);
    if (t < next)
      next = t;
  }
  return next;
}

Nanos Machine::peer_due(int i) const {
  if (!peer_[i])
    return kNever;
  Nanos t = peer_[i]->next_event();
  if (receive_grace_ == 0 || t == kNever || uart_[i].receiver_ready())
    return t;
  // The grace runs from the later of the peer's event and the hand-over. With grace 40, a
  // character handed over at 100 and an event at 110, the result is 150.
  Nanos from = uart_[i].received_at();
  if (again_for_[i] == from)
    from = again_at_[i];
  return (t > from ? t : from) + receive_grace_;
}

void Machine::grace_again(Nanos t) {
  if (receive_grace_ == 0)
    return;
  for (int i = 0; i < 2; ++i) {
    Nanos handed = uart_[i].received_at();
    if (uart_[i].receiver_ready() || again_for_[i] == handed)
      continue;
    Nanos due = peer_due(i);
    // Continuing that example, a call at 165 is 15 late, more than 40 / 4, so the event moves to
    // 205. This has to precede the loop in run_due(), which would otherwise run the overdue event
    // at once.
    if (due != kNever && t - due > receive_grace_ / 4) {
      again_for_[i] = handed;
      again_at_[i] = t;
    }
  }
}

void Machine::run_due(Nanos t) {
  deliver();
  grace_again(t);
  for (;;) {
    // Deadlines are read afresh on each pass, since finishing one character may start the next
    // from the holding register.
    Nanos tick = tick_elsewhere_ ? kNever : tick_number_ * kTickNanos;
    Nanos tx[2] = {uart_[0].transmit_deadline(), uart_[1].transmit_deadline()};
    Nanos peer[2] = {peer_due(0), peer_due(1)};
    Nanos next = tick;
    for (Nanos e : tx)
      next = e < next ? e : next;
    for (Nanos e : peer)
      next = e < next ? e : next;
    if (next > t)
      break;
    if (tick == next) {
      pic_.pulse(kTimerIrq);
      ++tick_number_;
    } else if (tx[0] == next || tx[1] == next) {
      uart_[tx[0] == next ? 0 : 1].run_transmitter(next);
    } else {
      int i = peer[0] == next ? 0 : 1;
      // The peer gets its own event time, not the one delayed by the grace.
      peer_[i]->on_time(peer_[i]->next_event());
    }
    deliver();
  }
  for (LinePeer* peer : peer_) {
    if (peer)
      peer->reported_until(t);
  }
}

std::uint16_t Machine::bios_serial_init(std::uint16_t port, std::uint8_t params) {
  if (port > 1)
    return 0;
  static const std::uint16_t kDivisor[8] = {1047, 768, 384, 192, 96, 48, 24, 12};
  Uart& u = uart_[port];
  std::uint16_t divisor = kDivisor[params >> 5];
  u.write(Uart::kLcr, Uart::kLcrDlab);
  u.write(Uart::kData, static_cast<std::uint8_t>(divisor & 0xFF));
  u.write(Uart::kIer, static_cast<std::uint8_t>(divisor >> 8));
  // The mask drops the speed bits and clears DLAB. 0xE3 picks entry 7, divisor 12 (9600 baud), and
  // leaves LCR 0x03: 8 data bits, no parity.
  u.write(Uart::kLcr, params & 0x1F);
  std::uint8_t lsr = u.read(Uart::kLsr);
  std::uint8_t msr = u.read(Uart::kMsr);
  return static_cast<std::uint16_t>(lsr << 8 | msr);
}

}  // namespace pc::machine
