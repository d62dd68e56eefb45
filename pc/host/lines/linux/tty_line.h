// A serial device (QUARN_COM1=/dev/ttyUSB0; /dev/ttyS0 and /dev/ttyS1 when unset): raw mode
// at the speed and format the driver programmed, no flow control, modem lines ignored on
// input (CLOCAL); break held as a level once what was written has left; errors and breaks
// received marked in the stream (PARMRK) and passed to the UART as its error flags. The
// device is locked (its uucp lock file, flock and TIOCEXCL), so two programs never share it, and
// its settings are put back when the program ends.
#ifndef PC_HOST_LINES_LINUX_TTY_LINE_H
#define PC_HOST_LINES_LINUX_TTY_LINE_H

#include <termios.h>

#include <string>

#include "pc/host/lines/linux/device_line.h"
#include "pc/host/lines/linux/uucp_lock.h"

namespace pc::host {

class TtyLine final : public DeviceLine {
 public:
  TtyLine(std::string variable, std::string path);
  ~TtyLine() override;

 private:
  int open_device(bool first, std::string* error) override;
  void close_device(int fd) override;
  bool apply_format(int fd, const pc::machine::LineFormat& format) override;
  bool apply_state(int fd, bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override;
  void decode(const std::uint8_t* bytes, std::size_t n) override;
  ssize_t write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) override;

  // The messages for a device that another process holds, one that is not there, and one
  // the user may not open.
  std::string busy_message() const;
  std::string missing_message() const;
  std::string permission_message() const;
  // The open, once the lock file is taken.
  int open_locked(std::string* error);

  std::string path_;
  struct termios saved_;
  bool held_break_ = false;
  ParmrkDecoder decoder_;
  UucpLock lock_;
  void check_format(int fd);
  struct termios wanted_;
  bool format_unchecked_ = false;
  bool format_said_ = false;  // the device's own format was reported
};

}  // namespace pc::host

#endif
