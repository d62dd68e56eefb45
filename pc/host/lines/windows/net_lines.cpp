/*
 * Opens a TCP connection to a named host and port and moves a serial line's characters over it.
 * NetLine connects, sends and receives, WinLine calls it and keeps the output queue, and TcpLine,
 * SocketLine and Rfc2217Line turn characters and line states into bytes and back. The first open
 * looks up the name and may wait for the connection; a later one may go on in the background and
 * end in finish_open(). Both ways pass through ready() to connected(), where a subclass can reset
 * its codec or greet the server before other output.
 */
#include "pc/host/lines/windows/net_lines.h"

#include <cstring>

#include "outside/report.h"
#include "pc/host/lines/line_words.h"
#include "pc/host/lines/net_address.h"

namespace pc::windows {

namespace {

using pc::host::line_words::kRefusesOption;
using pc::host::line_words::kUnanswered;

// How long the connect at the first access may take; the program waits for it.
constexpr int kFirstConnectMillis = 5000;
// A Telnet server answers at once; this only bounds the wait for one that never does.
constexpr int kAnswerMillis = 3000;

// Runs before each open. A failed start leaves `started` false, so the next open tries again.
void start_winsock() {
  static bool started = false;
  if (started)
    return;
  WSADATA data;
  started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Waits up to `millis` for `s` to be writable (connected) or failed; 0 or the error.
int connected_within(SOCKET s, int millis) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  // select takes seconds and microseconds: 5000 ms become {5, 0}, and 3250 ms would become {3,
  // 250000}.
  timeval limit = {millis / 1000, (millis % 1000) * 1000};
  int n = select(0, nullptr, &writable, &failed, &limit);
  if (n == 0)
    return WSAETIMEDOUT;
  if (n < 0)
    return WSAGetLastError();
  // select only tells that the attempt has ended; SO_ERROR tells how. Winsock reports a failed
  // connect in the except set, not as writable, so both sets are watched.
  int err = 0;
  int len = sizeof err;
  getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
  // A failed socket whose error reads 0 must not pass for connected, since 0 is the success value
  // here.
  if (FD_ISSET(s, &failed) && err == 0)
    err = WSAECONNREFUSED;
  return err;
}

}  // namespace

// The base is given copies because `kind` and `where` are moved into members right after it; the
// body therefore splits where_, not the moved-from parameter.
NetLine::NetLine(std::string variable, std::string kind, std::string where,
                 std::string server_example)
    : WinLine(variable, kind + where),
      kind_(std::move(kind)),
      where_(std::move(where)),
      server_example_(std::move(server_example)) {
  pc::host::split_net_address(where_, &host_name_, &port_);
}

// Closes here because close_device() is virtual: by the time the WinLine destructor runs, the
// NetLine part and its override are gone.
NetLine::~NetLine() {
  close_now();
}

// Without a socket there is nothing to wait on. The handle given out is the one finish_open() and
// read_some() compare `signalled` with.
int NetLine::wait_handles(HANDLE* out) const {
  if (socket_ == INVALID_SOCKET)
    return 0;
  out[0] = event_;
  return 1;
}

// The first open resolves the name and goes through the addresses until one connects. A later one
// reuses those addresses and tries just one, so that a retry stays short; usable() discards its
// message.
bool NetLine::open_device(bool first, std::string* error) {
  start_winsock();
  if (first) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host_name_.c_str(), port_.c_str(), &hints, &found);
    if (rc != 0) {
      *error = variable() + ": cannot find " + where_ + ": " +
               outside::error_text(static_cast<DWORD>(rc)) + "; check " + variable();
      return false;
    }
    // The list is freed below, so each address is copied out as raw bytes. families_ runs parallel
    // to addresses_, under the same index.
    for (addrinfo* a = found; a; a = a->ai_next) {
      const char* bytes = reinterpret_cast<const char*>(a->ai_addr);
      addresses_.emplace_back(bytes, bytes + a->ai_addrlen);
      families_.push_back(a->ai_family);
    }
    freeaddrinfo(found);
  }
  if (addresses_.empty())
    return false;
  int err = 0;
  for (std::size_t tries = 0; tries < (first ? addresses_.size() : 1); ++tries) {
    // The counter runs on across calls, so retries go round the list. With two addresses and a
    // first open that succeeds at index 0, the next attempt takes 1 % 2 = 1 and the one after it 2
    // % 2 = 0.
    std::size_t i = next_address_++ % addresses_.size();
    SOCKET s = socket(families_[i], SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      err = WSAGetLastError();
      continue;
    }
    u_long nonblocking = 1;
    ioctlsocket(s, FIONBIO, &nonblocking);
    const sockaddr* address = reinterpret_cast<const sockaddr*>(addresses_[i].data());
    int rc = connect(s, address, static_cast<int>(addresses_[i].size()));
    err = rc == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK && !first) {
      // On the device thread, which keeps the machine's clock: the connect goes on meanwhile.
      socket_ = s;
      // FD_CONNECT is asked for here because the connect is still pending. Returning true means
      // only that it is under way; finish_open() later decides whether it worked.
      event_ = WSACreateEvent();
      WSAEventSelect(s, event_, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE);
      opening_in_background();
      return true;
    }
    if (err == WSAEWOULDBLOCK)
      err = connected_within(s, kFirstConnectMillis);
    if (err == 0) {
      // ready() works on socket_, so it is set first. If the new connection is refused there, the
      // open ends without trying the remaining addresses.
      socket_ = s;
      if (ready(first, error))
        return true;
      closesocket(s);
      socket_ = INVALID_SOCKET;
      return false;
    }
    closesocket(s);
  }
  error_ = err;
  if (first) {
    *error = variable() + ": cannot connect to " + where_ + ": " +
             outside::error_text(static_cast<DWORD>(err)) +
             "; start the far end first (for example: " + server_example_ + "), or correct " +
             variable();
  }
  return false;
}

// Returns 1 while the connect is still pending, 0 once the line is connected and greeted, and -1
// when it failed; service() closes the device on -1 and the once-a-second retry goes on.
int NetLine::finish_open(HANDLE signalled) {
  if (signalled != event_)
    return 1;
  WSANETWORKEVENTS happened;
  if (WSAEnumNetworkEvents(socket_, event_, &happened) != 0)
    return -1;
  if (!(happened.lNetworkEvents & (FD_CONNECT | FD_CLOSE)))
    return 1;
  if ((happened.lNetworkEvents & FD_CONNECT) && happened.iErrorCode[FD_CONNECT_BIT] != 0)
    return -1;
  // A close can be noted together with a successful connect; the connection is then already over.
  if (happened.lNetworkEvents & FD_CLOSE)
    return -1;
  std::string ignored;
  return ready(false, &ignored) ? 0 : -1;
}

bool NetLine::ready(bool first, std::string* error) {
  // Line conditions and the data around them must not wait for one another in the stack.
  BOOL one = TRUE;
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  // A background open brings its event along from open_device(). A connection made at once or
  // waited for gets one here, without FD_CONNECT as that is past.
  if (event_ == WSA_INVALID_EVENT) {
    event_ = WSACreateEvent();
    WSAEventSelect(socket_, event_, FD_READ | FD_WRITE | FD_CLOSE);
  }
  return connected(first, error);
}

// Both handles go back to their invalid values, so a second call does nothing and the next
// connection gets a new event.
void NetLine::close_device() {
  if (socket_ != INVALID_SOCKET)
    closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (event_ != WSA_INVALID_EVENT)
    WSACloseEvent(event_);
  event_ = WSA_INVALID_EVENT;
}

// May take fewer than n bytes; flush() calls again for the rest. error_ is kept for hung_up() and
// last_error(), which word the report of a loss.
long NetLine::write_some(const std::uint8_t* bytes, std::size_t n) {
  int sent = send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(n), 0);
  if (sent > 0)
    return sent;
  error_ = WSAGetLastError();
  return error_ == WSAEWOULDBLOCK ? kWouldBlock : kLost;
}

// service() passes the signalled handle for its first read and null for the following ones, so the
// event is reset before the reads. A reset after them could wipe out the notice of data that came
// in between.
long NetLine::read_some(std::uint8_t* bytes, std::size_t n, HANDLE signalled) {
  if (signalled == event_) {
    // Resets the event; recv below re-arms FD_READ while data is left.
    WSANETWORKEVENTS happened;
    WSAEnumNetworkEvents(socket_, event_, &happened);
  }
  int got = recv(socket_, reinterpret_cast<char*>(bytes), static_cast<int>(n), 0);
  if (got > 0)
    return got;
  if (got == 0) {
    error_ = 0;
    return kLost;  // the far end hung up
  }
  error_ = WSAGetLastError();
  return error_ == WSAEWOULDBLOCK ? kWouldBlock : kLost;
}

long NetLine::read_within(std::uint8_t* bytes, std::size_t n, int millis) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(socket_, &readable);
  timeval limit = {millis / 1000, (millis % 1000) * 1000};
  if (select(0, &readable, nullptr, nullptr, &limit) <= 0)
    return 0;
  int got = recv(socket_, reinterpret_cast<char*>(bytes), static_cast<int>(n), 0);
  if (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
    return 0;
  // recv's 0 is an orderly close, so it becomes -1 like an error: to the caller, 0 means that
  // nothing came in time.
  return got > 0 ? got : -1;
}

// Bypasses WinLine's queue. `done` advances with each partial send, and the limit of three seconds
// applies to each wait for room, not to the whole.
bool NetLine::send_all(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int sent = send(socket_, reinterpret_cast<const char*>(bytes.data() + done),
                    static_cast<int>(bytes.size() - done), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK)
      return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket_, &writable);
    timeval limit = {kAnswerMillis / 1000, 0};
    if (select(0, nullptr, &writable, nullptr, &limit) <= 0)
      return false;
  }
  return true;
}

// `where` is used twice in arguments whose order of evaluation is open, so it is copied, not
// moved.
TcpLine::TcpLine(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, where, "quarn-sensor --listen " + where) {}

// A new connection starts with a new decoder, so a sequence cut off by the old one cannot swallow
// its first bytes. With far_state_ at 0, a break already on at the far side counts as new.
bool TcpLine::connected(bool, std::string*) {
  decoder_ = line_codecs::NullmodemDecoder();
  far_state_ = 0;
  return true;
}

// The three signals travel as one value: DTR and RTS on without a break give kNullmodemRts |
// kNullmodemDtr. If queue() finds the line stuck this still returns true; hand() notices through
// is_open().
bool TcpLine::apply_state(bool dtr, bool rts, bool break_on) {
  std::vector<std::uint8_t> pair;
  line_codecs::nullmodem_state(
      static_cast<std::uint8_t>((rts ? line_codecs::kNullmodemRts : 0) |
                                (dtr ? line_codecs::kNullmodemDtr : 0) |
                                (break_on ? line_codecs::kNullmodemBreak : 0)),
      &pair);
  // Queued behind the data, so it never overtakes it, and sent in one piece with it.
  queue(pair.data(), pair.size());
  return true;
}

void TcpLine::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  line_codecs::nullmodem_data(byte, out);
}

// Only the change of the break bit from off to on makes a character: the states break, break with
// RTS, none, break give two, at the first and the fourth.
void TcpLine::decode(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    line_codecs::Event e = decoder_.feed(bytes[i]);
    switch (e.kind) {
      case line_codecs::Event::kData:
        received({e.value, 0});
        break;
      case line_codecs::Event::kState:
        // A break is the character a receiver reads for it, once, as the break bit comes on.
        if ((e.value & line_codecs::kNullmodemBreak) &&
            !(far_state_ & line_codecs::kNullmodemBreak))
          received({0x00, pc::machine::kRxBreak | pc::machine::kRxFramingError});
        far_state_ = e.value;
        break;
      case line_codecs::Event::kForeign:
        if (!told_telnet_) {
          told_telnet_ = true;
          outside::reportf(
              "%s answers in Telnet, not in nullmodem framing: it is an RFC 2217 "
              "or Telnet port; use rfc2217://%s",
              subject().c_str(), where().c_str());
        }
        break;
      default:
        break;
    }
  }
}

SocketLine::SocketLine(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, std::move(where),
              "ser2net with a raw accepter tcp,PORT") {}

// Refuses before a socket is made, so the far end sees no connection. Later opens need no check,
// since the answer of breaks_needed() is settled at the first access.
bool SocketLine::open_device(bool first, std::string* error) {
  if (first && breaks_needed()) {
    *error = subject() + " is raw TCP and carries no break, which forces the sensor into " +
             "its binary protocol; run with -b if it is in that protocol already, or use an " +
             "RFC 2217 port (rfc2217://HOST:PORT)";
    return false;
  }
  return NetLine::open_device(first, error);
}

// Raw bytes carry no error marks, so the flags are 0 throughout.
void SocketLine::decode(const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    received({bytes[i], 0});
}

Rfc2217Line::Rfc2217Line(std::string variable, std::string where)
    : NetLine(std::move(variable), kPrefix, where, "quarn-sensor --rfc2217 " + where) {}

// The first access sends the greeting and waits for the answer on the spot. A reconnect must not
// block the device thread, so it queues the greeting and lets decode() or the time limit end the
// handshake.
bool Rfc2217Line::connected(bool first, std::string* error) {
  std::vector<std::uint8_t> opening;
  client_.start(&opening);
  if (!first) {
    // As at the first access, the line's commands and data wait for the server's answer.
    queue(opening.data(), opening.size());
    // The product, 3,000,000,000 ns, is too large for an int, so it is computed in Nanos.
    handshake(kAnswerMillis * pc::machine::Nanos{1000000}, kUnanswered);
    return true;
  }
  if (!send_all(opening)) {
    *error = subject() + " closed the connection at once; check that it is a serial port " +
             "of the server and that no one else holds it";
    return false;
  }
  return await_answer(error);
}

bool Rfc2217Line::await_answer(std::string* error) {
  DWORD until = GetTickCount() + kAnswerMillis;
  while (client_.comport() == line_codecs::Rfc2217Client::ComPort::kAsked) {
    // One deadline covers the whole exchange, however many reads it takes. The unsigned difference
    // survives the tick counter's wrap: from 0xFFFFFF00 the deadline is 0x00000AB8, and at tick
    // 0x100 there are 2488 ms left.
    long left = static_cast<long>(until - GetTickCount());
    std::uint8_t buf[512];
    long n = left > 0 ? read_within(buf, sizeof buf, static_cast<int>(left)) : 0;
    if (n == 0) {
      *error = subject() + " " + kUnanswered + "; for a raw TCP port use socket://" + where() +
               " with -b";
      return false;
    }
    if (n < 0) {
      *error = subject() + " closed the connection during the Telnet negotiation; check " +
               "that it is a serial port of the server and that no one else holds it";
      return false;
    }
    decode(buf, static_cast<std::size_t>(n));
    // The replies go out directly, because the server may need them before it answers and the
    // queue is not flushed until the open has returned.
    send_all(answers_);
    answers_.clear();
  }
  if (const char* why = refusal()) {
    *error = subject() + " " + why;
    return false;
  }
  return true;
}

// A refused option matters only when breaks are needed; otherwise the connection is kept for the
// data. Both the first access and a reconnect ask here.
const char* Rfc2217Line::refusal() const {
  return client_.comport() == line_codecs::Rfc2217Client::ComPort::kRefused && breaks_needed()
             ? kRefusesOption
             : nullptr;
}

// The commands join the queue behind earlier data, so characters already waiting there go out
// ahead of the change.
bool Rfc2217Line::apply_format(const pc::machine::LineFormat& format) {
  std::vector<std::uint8_t> out;
  client_.line_format(format, &out);
  queue(out.data(), out.size());
  return true;
}

bool Rfc2217Line::apply_state(bool dtr, bool rts, bool break_on) {
  std::vector<std::uint8_t> out;
  client_.line_state(dtr, rts, break_on, &out);
  queue(out.data(), out.size());
  return true;
}

// Byte 255 introduces a command in Telnet, so data passes through the client instead of going out
// as it is.
void Rfc2217Line::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  client_.write(byte, out);
}

// This holds back the whole queue, commands and Telnet replies included. kWouldBlock makes flush()
// keep the bytes and try again at a later call, where kLost would drop the connection.
long Rfc2217Line::write_some(const std::uint8_t* bytes, std::size_t n) {
  // While the server has suspended the flow, what waits to be sent stays queued.
  if (client_.suspended())
    return kWouldBlock;
  return NetLine::write_some(bytes, n);
}

// Options agreed on the old connection mean nothing on the next, so connected() must find a client
// that has negotiated nothing.
void Rfc2217Line::close_device() {
  client_ = line_codecs::Rfc2217Client();
  NetLine::close_device();
}

// The end of a handshake is looked for after each byte, not each block: data behind the answer in
// the same block then reaches a line that is already back. handshake_done() may also close the
// line, and the rest of the block is then dropped.
void Rfc2217Line::decode(const std::uint8_t* bytes, std::size_t n) {
  pc::host::RxChar c;
  for (std::size_t i = 0; i < n; ++i) {
    line_codecs::Event e = client_.feed(bytes[i], &answers_);
    if (e.kind == line_codecs::Event::kModem) {
      const line_codecs::ModemInputs& m = client_.modem();
      host()->set_modem_inputs(m.cts, m.dsr, m.ri, m.dcd);
    } else if (pc::host::received_char(e, &c)) {
      received(c);
    }
    if (in_handshake() && client_.comport() != line_codecs::Rfc2217Client::ComPort::kAsked) {
      // The answers to the server go first, the options' own commands among them.
      queue(answers_.data(), answers_.size());
      answers_.clear();
      handshake_done(refusal());
      if (!is_open())
        return;
    }
  }
  // Replies from the whole block are queued together. During the first access they stay in
  // answers_ for await_answer() to send.
  if (!answers_.empty() && linked()) {
    queue(answers_.data(), answers_.size());
    answers_.clear();
  }
}

}  // namespace pc::windows
