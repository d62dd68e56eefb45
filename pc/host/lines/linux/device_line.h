// A line on a host device, a tty or a TCP connection, behind one of the machine's UARTs.
// It is opened at the program's first access to that UART, not at boot, so that a run that
// never uses the port never takes it. A failure to open it ends the program with one line
// naming the device and the remedy. A device lost during the run (unplugged, hung up, the
// TCP peer gone) is reported once and opened again once a second from then on; a reopen
// that cannot finish at once (a TCP connect, a far end's answer to the greeting) goes on in
// the background, so that the device thread, which keeps the machine's clock, never waits
// for it. What the UART sends while
// the device is away waits for it, up to 64 KiB, and goes out once it is back, behind the
// line's format and the state it was sent in, with the changes of state meanwhile in their
// places among it (a break never overtakes what was sent before it); what a device lost
// again had not accepted, even during that replay, waits again the same way. A device that
// takes no output while 64 KiB wait for it counts as lost too (what waited for it is dropped
// and said), and more than that while away is dropped and said: nothing is dropped unsaid.
//
// Received characters wait here and reach the UART only while its receiver holds none, at
// most one per character time: a host that is slow to serve the UART loses nothing.
#ifndef PC_HOST_LINES_LINUX_DEVICE_LINE_H
#define PC_HOST_LINES_LINUX_DEVICE_LINE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/host/lines/kept_while_away.h"
#include "pc/host/lines/line_framing.h"
#include "pc/host/lines/linux/fd_line.h"
#include "pc/host/lines/opening.h"
#include "pc/host/lines/received_queue.h"

namespace pc::host {

class DeviceLine : public FdLine, public OpenedAtFirstAccess {
 public:
  // `variable` names the setup variable (QUARN_COM1) and `where` the device in messages.
  DeviceLine(std::string variable, std::string where);

  // The program's first access to the UART, on the main line with the machine serialised.
  // False with a one-line message in *error when the device cannot be opened.
  bool open_at_first_access(bool breaks_needed, std::string* error) override;

  // LinePeer
  void attach(pc::machine::LineHost* host) override { host_ = host; }
  void on_byte(pc::machine::Nanos t, std::uint8_t byte) override;
  void on_break(pc::machine::Nanos t, bool on) override;
  void on_format(pc::machine::Nanos t, const pc::machine::LineFormat& format) override;
  void on_modem(pc::machine::Nanos t, bool dtr, bool rts) override;
  pc::machine::Nanos next_event() const override;
  void on_time(pc::machine::Nanos t) override;

  // FdLine
  int poll_fd() const override { return fd_; }
  short poll_events() const override;
  void on_ready(pc::machine::Nanos t, short revents) override;

 protected:
  // The program will hold breaks (as told at the first access).
  bool breaks_needed() const { return breaks_needed_; }
  // What a backend does with its device. open_device returns the descriptor, non-blocking,
  // or -1 with the message in *error; `first` is the open at the first access (it may wait
  // longer). The others report failure with false and errno set.
  virtual int open_device(bool first, std::string* error) = 0;
  // A reopen runs on the device thread, which keeps the machine's clock: one that cannot
  // finish at once (a TCP connect) calls opening_in_background() in open_device and returns
  // the descriptor. finish_open is called once that is writable and returns 0, or the errno
  // of the failure (the line then stays lost).
  virtual int finish_open(int fd) {
    (void)fd;
    return 0;
  }
  void opening_in_background();
  // A reconnect whose backend greets the far end and must have its answer before it sends
  // anything else (RFC 2217's option): called from open_device or finish_open. The line is
  // then back only once the backend calls handshake_done(); until then what the UART sends
  // waits, and only what the backend queues itself goes out. No answer within `within` is a
  // failed reconnect, `unanswered` said in the line that reports it.
  void handshake(pc::machine::Nanos within, const char* unanswered);
  bool in_handshake() const { return link_ == Link::kHandshake; }
  // The far end answered: the line is back, or with `refusal` not null the reconnect failed
  // for it (said once per loss; tried again once a second).
  void handshake_done(const char* refusal);
  virtual void close_device(int fd) = 0;
  virtual bool apply_format(int fd, const pc::machine::LineFormat& format) = 0;
  // The modem lines or the break changed; called after everything queued before has been
  // handed to the device, or as much of it as the device took.
  virtual bool apply_state(int fd, bool dtr, bool rts, bool break_on) = 0;
  virtual void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) = 0;
  // Decodes what was read into received characters.
  virtual void decode(const std::uint8_t* bytes, std::size_t n) = 0;
  virtual ssize_t write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) = 0;

  // Closes the device; for the backends' destructors.
  void close_now();
  // A decoded character, queued for the UART.
  void received(const RxChar& c);
  // Bytes for the device, behind everything queued before them.
  void queue(const std::uint8_t* bytes, std::size_t n);
  // Writes what is queued for the device; false when the device was lost.
  bool flush();
  const std::string& variable() const { return variable_; }
  pc::machine::Nanos host_now() const { return host_->now(); }
  // Why this line may not carry a break (a pty, an adapter that may ignore it), for the hint
  // when nothing answers the break pulses; null when it carries them.
  virtual const char* break_doubt() const { return nullptr; }
  // One line on standard error about this line: "QUARN_COM1: WHERE what". Safe on the device
  // thread: written straight to the descriptor.
  void say(const char* what) const;
  // The far end's modem lines, for the UART's MSR.
  void set_modem_inputs(bool cts, bool dsr, bool ri, bool dcd) {
    host_->set_modem_inputs(cts, dsr, ri, dcd);
  }

 private:
  static constexpr std::size_t kReadChunk = 512;
  static constexpr std::size_t kTxCapacity = 65536;
  bool breaks_needed_ = false;

  // Where the device is: not yet opened (before the first access); open; being opened
  // again in the background (fd_ is the connect in progress); connected again and waiting
  // for the far end's answer to the backend's greeting (still away); lost (no descriptor,
  // opened again once a second).
  enum class Link { kUnopened, kOpen, kConnecting, kHandshake, kLost };
  // Every change of link_ goes through here: the descriptor, what waits to be sent and
  // what was received follow the state.
  void change_link(Link to, int fd);

  // Opens the device again when it is lost and a second has passed since the last try.
  void reopen(pc::machine::Nanos t);
  // A reopen's connection is made: back, or waiting for the answer to its greeting.
  void connection_made(int fd);
  // A reconnect that failed after its connection was made, for `why`: said once per loss.
  void refuse(const char* why);
  // A descriptor that reads and writes: open, or in the handshake.
  bool linked() const { return link_ == Link::kOpen || link_ == Link::kHandshake; }
  void lose(const char* what, int error_number);
  // Closes the device, which counts as lost for `why`, said in one line.
  void drop(const char* why);
  // The device is open again after a loss: said, and the line's format and state and what
  // waited meanwhile sent to it.
  void resume_after_loss();
  // The modem lines and the break to the device, behind what was sent before them.
  void send_state();
  // Hands a character or a change of state to the open device, behind what was queued
  // before it, and keeps it until the device has accepted it; false when the device was lost
  // meanwhile (it then waits again, in its place).
  bool send_entry(const KeptWhileAway::Entry& e);
  bool hand(const KeptWhileAway::Entry& e, std::uint64_t* end);
  // More bytes for the device would make too much wait for it.
  bool stuck(std::size_t more) const;
  // Closes the device, which took no output while kTxCapacity waited for it; what it had not
  // accepted is dropped, and said.
  void drop_stuck();

  std::string variable_, where_;
  pc::machine::LineHost* host_ = nullptr;
  Link link_ = Link::kUnopened;
  int fd_ = -1;
  pc::machine::Nanos last_attempt_ = 0;
  pc::machine::LineFormat format_;
  bool dtr_ = false, rts_ = false, break_on_ = false;

  std::vector<std::uint8_t> tx_;  // encoded, for the open device
  // Bytes the device accepted over all connections; tx_ ends at taken_ + tx_.size().
  std::uint64_t taken_ = 0;
  // What the UART sends while the device is away.
  KeptWhileAway kept_;
  // Says an overflow of kept_ (`overflowed`: what keep_byte or keep_state returned).
  void say_overflow(bool overflowed);
  bool away() const {
    return link_ == Link::kConnecting || link_ == Link::kHandshake || link_ == Link::kLost;
  }
  bool in_background_ = false;  // set by opening_in_background() during a reopen
  // Set by handshake() during a reopen: the words for no answer, and the time allowed.
  const char* unanswered_ = nullptr;
  pc::machine::Nanos handshake_within_ = 0;
  pc::machine::Nanos handshake_by_ = pc::machine::kNever;
  bool refusal_said_ = false;  // since the last loss
  ReceivedQueue received_;

  // What the far end said on this connection while all it said was a short text (a server's
  // refusal, as ser2net's "Port's device already in use"), for the line that says its loss.
  static constexpr std::size_t kHeardMost = 100;
  char heard_[kHeardMost + 1] = {};
  std::size_t heard_len_ = 0;
  bool heard_other_ = false;
  void hear(std::uint8_t byte);

  // The break pulses' answer, anything but text: due a while after the last pulse, on a line
  // that may not carry them; its absence is said once.
  pc::machine::Nanos answer_due_ = pc::machine::kNever;
  bool break_hint_said_ = false;
  void check_break_answer(pc::machine::Nanos t);
};

}  // namespace pc::host

#endif
