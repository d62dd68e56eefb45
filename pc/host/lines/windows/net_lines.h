// A serial line carried over a TCP connection that the program opens to HOST:PORT, on Winsock:
// the nullmodem framing (tcp:), Telnet with the Com Port Control Option (rfc2217://) and raw
// bytes (socket://), each with the codec the Linux binding uses. The socket is non-blocking
// and tied to an event (WSAEventSelect) that the device thread waits on.
#ifndef PC_HOST_LINES_WINDOWS_NET_LINES_H
#define PC_HOST_LINES_WINDOWS_NET_LINES_H

#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <string>
#include <vector>

#include "line_codecs/nullmodem.h"
#include "line_codecs/rfc2217_client.h"
#include "pc/host/lines/windows/win_line.h"

namespace pc::windows {

class NetLine : public WinLine {
 public:
  int wait_handles(HANDLE* out) const override;

 protected:
  NetLine(std::string variable, std::string kind, std::string where, std::string server_example);
  ~NetLine() override;

  bool open_device(bool first, std::string* error) override;
  int finish_open(HANDLE signalled) override;
  void close_device() override;
  long write_some(const std::uint8_t* bytes, std::size_t n) override;
  long read_some(std::uint8_t* bytes, std::size_t n, HANDLE signalled) override;
  std::string last_error() const override {
    return outside::error_text(static_cast<DWORD>(error_));
  }
  bool hung_up() const override {
    return error_ == WSAECONNRESET || error_ == WSAECONNABORTED || error_ == WSAENETRESET ||
           error_ == WSAESHUTDOWN;
  }

  // A new connection, before anything else is sent on it; false (with the message) refuses it.
  virtual bool connected(bool first, std::string* error) {
    (void)first, (void)error;
    return true;
  }
  // Waits up to `millis` for bytes on the new connection (the first access only); the count
  // read, 0 on a time-out, -1 when the connection ended.
  long read_within(std::uint8_t* bytes, std::size_t n, int millis);
  // Sends all of `bytes` on the new connection (the first access only).
  bool send_all(const std::vector<std::uint8_t>& bytes);

  std::string subject() const { return variable() + ": " + kind_ + where_; }
  const std::string& where() const { return where_; }

 private:
  bool ready(bool first, std::string* error);

  std::string kind_, where_, host_name_, port_, server_example_;
  std::vector<std::vector<char>> addresses_;  // sockaddr bytes, as found at the first access
  std::vector<int> families_;
  std::size_t next_address_ = 0;
  SOCKET socket_ = INVALID_SOCKET;
  WSAEVENT event_ = WSA_INVALID_EVENT;
  int error_ = 0;
};

class TcpLine final : public NetLine {
 public:
  static constexpr const char* kPrefix = "tcp:";
  TcpLine(std::string variable, std::string where);

 private:
  bool connected(bool first, std::string* error) override;
  bool apply_format(const pc::machine::LineFormat&) override { return true; }
  bool apply_state(bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override;
  void decode(const std::uint8_t* bytes, std::size_t n) override;

  line_codecs::NullmodemDecoder decoder_;
  std::uint8_t far_state_ = 0;  // the far side's last line state
  bool told_telnet_ = false;
};

class SocketLine final : public NetLine {
 public:
  static constexpr const char* kPrefix = "socket://";
  SocketLine(std::string variable, std::string where);

 private:
  bool open_device(bool first, std::string* error) override;
  bool apply_format(const pc::machine::LineFormat&) override { return true; }
  bool apply_state(bool, bool, bool) override { return true; }
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override { out->push_back(byte); }
  void decode(const std::uint8_t* bytes, std::size_t n) override;
};

class Rfc2217Line final : public NetLine {
 public:
  static constexpr const char* kPrefix = "rfc2217://";
  Rfc2217Line(std::string variable, std::string where);

 private:
  bool connected(bool first, std::string* error) override;
  bool apply_format(const pc::machine::LineFormat& format) override;
  bool apply_state(bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override;
  long write_some(const std::uint8_t* bytes, std::size_t n) override;
  void close_device() override;
  void decode(const std::uint8_t* bytes, std::size_t n) override;

  bool await_answer(std::string* error);
  // Why the server's answer refuses the line (the option refused while breaks are needed), or
  // null.
  const char* refusal() const;

  line_codecs::Rfc2217Client client_;
  std::vector<std::uint8_t> answers_;
};

}  // namespace pc::windows

#endif
