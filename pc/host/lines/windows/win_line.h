// A line on a Windows device, a COM port or a TCP connection, behind one of the machine's
// UARTs: what the Linux binding's device lines do, on handles. It is opened at the program's
// first access to that UART. A failure to open it ends the program with one line naming the
// device and the remedy. A device lost during the run is reported once and opened again once
// a second from then on (a reconnect that cannot finish at once, a connect or the far end's answer
// to the greeting, goes on in the background). What
// the UART sends meanwhile waits for it, up to 64 KiB, with the changes of state in their places,
// and goes out in order once it is back; what a device lost again had not accepted, even during
// that replay, waits again the same way; more than that is dropped and said. A device that takes no
// output while 64 KiB wait for it counts as lost too (what waited for it is dropped and said).
//
// Received characters wait here and reach the UART only while its receiver holds none, at most
// one per character time: a host that is slow to serve the UART loses nothing.
#ifndef PC_WINDOWS_LINES_WIN_LINE_H
#define PC_WINDOWS_LINES_WIN_LINE_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/windows/error_text.h"
#include "pc/host/lines/kept_while_away.h"
#include "pc/host/lines/line_framing.h"
#include "pc/host/lines/opening.h"
#include "pc/host/lines/received_queue.h"
#include "pc/machine/line.h"

namespace pc::windows {

class WinLine : public pc::machine::LinePeer, public pc::host::OpenedAtFirstAccess {
 public:
  static constexpr int kMostHandles = 2;

  // `variable` names the setup variable (QUARN_COM1) and `where` the device in messages.
  WinLine(std::string variable, std::string where);

  // The program's first access to the UART, on the main line with the machine serialised.
  // False with a one-line message in *error when the device cannot be opened.
  bool open_at_first_access(bool breaks_needed, std::string* error) override;

  // The objects the device thread waits on for this line now (at most kMostHandles).
  virtual int wait_handles(HANDLE* out) const = 0;
  // On the device thread with the machine serialised, after `signalled` (null: any other
  // reason to look): what the device has done is taken, what waits for it is written, and the
  // next received character goes to the UART when it is due.
  void service(pc::machine::Nanos t, HANDLE signalled);

  // LinePeer
  void attach(pc::machine::LineHost* host) override { host_ = host; }
  void on_byte(pc::machine::Nanos t, std::uint8_t byte) override;
  void on_break(pc::machine::Nanos t, bool on) override;
  void on_format(pc::machine::Nanos t, const pc::machine::LineFormat& format) override;
  void on_modem(pc::machine::Nanos t, bool dtr, bool rts) override;
  pc::machine::Nanos next_event() const override;
  void on_time(pc::machine::Nanos t) override;

 protected:
  // The program will hold breaks (as told at the first access).
  bool breaks_needed() const { return breaks_needed_; }
  // Results of write_some and read_some besides a count.
  static constexpr long kWouldBlock = 0;
  static constexpr long kLost = -1;

  // What a backend does with its device. open_device returns false with the message in
  // *error; `first` is the open at the first access (it may wait). A reopen that cannot finish
  // at once calls opening_in_background() and returns true; finish_open is then called once
  // `signalled` is one of its handles, and returns 0 (open), 1 (not yet) or -1 (failed: the
  // line stays lost). The others report failure with false, the cause in last_error().
  virtual bool open_device(bool first, std::string* error) = 0;
  virtual int finish_open(HANDLE signalled) {
    (void)signalled;
    return 0;
  }
  void opening_in_background() { connecting_ = true; }
  // A reconnect whose backend greets the far end and must have its answer before it sends
  // anything else (RFC 2217's option): called from open_device or finish_open. The line is
  // then back only once the backend calls handshake_done(); until then what the UART sends
  // waits, and only what the backend queues itself goes out. No answer within `within` is a
  // failed reconnect, `unanswered` said in the line that reports it.
  void handshake(pc::machine::Nanos within, const char* unanswered) {
    handshake_within_ = within;
    unanswered_ = unanswered;
  }
  bool in_handshake() const { return handshaking_; }
  // The far end answered: the line is back, or with `refusal` not null the reconnect failed
  // for it (said once per loss; tried again once a second).
  void handshake_done(const char* refusal);
  virtual void close_device() = 0;
  virtual bool apply_format(const pc::machine::LineFormat& format) = 0;
  // The modem lines or the break changed; called once everything queued before has been
  // handed to the device (a break also waits until that has left the wire).
  virtual bool apply_state(bool dtr, bool rts, bool break_on) = 0;
  virtual void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) = 0;
  virtual void decode(const std::uint8_t* bytes, std::size_t n) = 0;
  // Hands bytes to the device: how many it took, kWouldBlock, or kLost.
  virtual long write_some(const std::uint8_t* bytes, std::size_t n) = 0;
  // Takes what the device has received: how many bytes, kWouldBlock for none now, or kLost.
  virtual long read_some(std::uint8_t* bytes, std::size_t n, HANDLE signalled) = 0;
  // Waits until what was handed to the device has left it; false when the device was lost.
  virtual bool drain() { return true; }
  // The cause of the last failure, for the line that reports a loss.
  virtual std::string last_error() const = 0;
  // The last failure is the far end's hang-up (which call notices it first is a race: all
  // are the one loss, said in the same words).
  virtual bool hung_up() const { return false; }

  bool is_open() const { return linked() && !handshaking_; }
  // Connected: open, or in the handshake.
  bool linked() const { return open_ && !connecting_; }
  void received(const pc::host::RxChar& c);
  // Bytes for the device, behind everything queued before them.
  void queue(const std::uint8_t* bytes, std::size_t n);
  // Writes what is queued; false when the device was lost.
  bool flush();
  // Closes the device, which counts as lost for `why`, said in one line.
  void lose(const std::string& why);
  // Closes the device; for the backends' destructors.
  void close_now();
  const std::string& variable() const { return variable_; }
  pc::machine::LineHost* host() { return host_; }

 private:
  static constexpr std::size_t kReadChunk = 512;
  static constexpr std::size_t kTxCapacity = 65536;
  bool breaks_needed_ = false;

  using Entry = pc::host::KeptWhileAway::Entry;

  bool usable(pc::machine::Nanos t);
  // A reopen's connection is made: back (true), or waiting for the answer to its greeting.
  bool connection_made();
  bool back();
  // A reconnect that failed after its connection was made, for `why`: said once per loss.
  void refuse(const char* why);
  // The modem lines and the break to the device once what was queued before has left it;
  // false when the device was lost.
  bool send_state(bool dtr, bool rts, bool break_on);
  // Hands a character or a change of state to the open device, behind what was queued
  // before it, and keeps it until the device has accepted it; false when the device was lost
  // meanwhile (it then waits again, in its place).
  bool send_entry(const Entry& e);
  bool hand(const Entry& e, std::uint64_t* end);
  // More bytes for the device would make too much wait for it.
  bool stuck(std::size_t more) const;
  // Closes the device, which took no output while kTxCapacity waited for it; what it had not
  // accepted is dropped, and said.
  void lose_stuck();
  // A character or the line's new state kept while the device is away.
  void keep_byte(std::uint8_t byte);
  void keep_state();
  // One line on standard error about this line: "QUARN_COM1: WHERE what".
  void say(const char* what) const;

  std::string variable_, where_;
  pc::machine::LineHost* host_ = nullptr;
  bool open_ = false;
  bool opened_ = false;  // the first access has been made
  bool lost_ = false;
  bool connecting_ = false;
  // Set by handshake() during a reopen: the words for no answer, and the time allowed.
  const char* unanswered_ = nullptr;
  pc::machine::Nanos handshake_within_ = 0;
  pc::machine::Nanos handshake_by_ = pc::machine::kNever;
  bool handshaking_ = false;
  bool refusal_said_ = false;  // since the last loss
  pc::machine::Nanos last_attempt_ = 0;
  pc::machine::LineFormat format_;
  bool dtr_ = false, rts_ = false, break_on_ = false;

  std::vector<std::uint8_t> tx_;
  // Bytes the device accepted over all connections; tx_ ends at taken_ + tx_.size().
  std::uint64_t taken_ = 0;
  pc::host::KeptWhileAway kept_;
  pc::host::ReceivedQueue received_;
};

}  // namespace pc::windows

#endif
