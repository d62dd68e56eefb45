// A serial line carried over a TCP connection that the program opens to HOST:PORT: the
// connection, its loss and its return, shared by the kinds of line that differ only in how
// they carry characters and line conditions on it (tcp:, rfc2217://, socket://).
#ifndef PC_HOST_LINES_LINUX_NET_LINE_H
#define PC_HOST_LINES_LINUX_NET_LINE_H

#include <sys/socket.h>

#include <string>
#include <vector>

#include "pc/host/lines/linux/device_line.h"

namespace pc::host {

class NetLine : public DeviceLine {
 protected:
  // `kind` is the prefix written before HOST:PORT (for messages); `server_example` names
  // something that serves such a line, in the remedy when the connection is refused.
  NetLine(std::string variable, std::string kind, std::string where, std::string server_example);
  ~NetLine() override;

  // Connects: the non-blocking descriptor (TCP_NODELAY), or -1 with the message in *error.
  int open_device(bool first, std::string* error) override;
  int finish_open(int fd) override;
  void close_device(int fd) override;
  ssize_t write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) override;

  // A new connection on `fd`, before anything else is sent on it: the place to reset what a
  // kind of line knows of the far end and to greet it. False (with the message in *error)
  // refuses the line; the connection is then closed.
  virtual bool connected(int fd, bool first, std::string* error) {
    (void)fd, (void)first, (void)error;
    return true;
  }

  // "QUARN_COM1: rfc2217://HOST:PORT", the start of every message about this line.
  std::string subject() const;
  const std::string& where() const { return where_; }

 private:
  struct Address {
    struct sockaddr_storage storage;
    socklen_t length;
    int family;
  };
  static int connect_within(int s, const Address& a, int millis);
  int reconnect();
  // A new connection, before anything is sent on it.
  bool ready(int fd, bool first, std::string* error);

  std::string kind_, where_, host_name_, port_, server_example_;
  std::vector<Address> addresses_;  // as found at the first access
  std::size_t next_address_ = 0;
};

}  // namespace pc::host

#endif
