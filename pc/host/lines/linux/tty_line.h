// A serial device (QUARN_COM1=/dev/ttyUSB0; /dev/ttyS0 and /dev/ttyS1 when unset): raw mode
// at the speed and format the driver programmed, no flow control, modem lines ignored on
// input (CLOCAL); break held as a level once what was written has left; errors and breaks
// received marked in the stream (PARMRK) and passed to the UART as its error flags. The
// device is locked (its uucp lock file, flock and TIOCEXCL), and one that another process has
// open without any lock is refused too, so two programs never share it; its settings are put
// back when the program ends.
#ifndef PC_HOST_LINES_LINUX_TTY_LINE_H
#define PC_HOST_LINES_LINUX_TTY_LINE_H

#include <termios.h>

#include <string>

#include "pc/host/lines/linux/device_line.h"
#include "pc/host/lines/linux/uucp_lock.h"

namespace pc::host {

class TtyLine final : public DeviceLine {
 public:
  // `lock_directory` is where the uucp lock files are.
  TtyLine(std::string variable, std::string path, std::string lock_directory = "/run/lock");
  ~TtyLine() override;

 private:
  int open_device(bool first, std::string* error) override;
  void close_device(int fd) override;
  bool apply_format(int fd, const pc::machine::LineFormat& format) override;
  bool apply_state(int fd, bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override;
  void decode(const std::uint8_t* bytes, std::size_t n) override;
  ssize_t write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) override;
  const char* break_doubt() const override { return doubt_; }

  // The messages for a device that another process holds, one that is not there, and one
  // the user may not open.
  std::string busy_message() const;
  std::string missing_message() const;
  std::string permission_message() const;
  // The open, once the lock file is taken.
  int open_locked(std::string* error);

  std::string path_;
  const char* doubt_ = nullptr;  // why the device may not carry a break, found at its open
  std::string lock_directory_;
  struct termios saved_;
  bool held_break_ = false;
  ParmrkDecoder decoder_;
  UucpLock lock_;
  bool lock_said_ = false;  // running without a lock file was said
  void check_format(int fd);
  struct termios wanted_;
  bool format_unchecked_ = false;
  bool format_said_ = false;  // the device's own format was reported
};

}  // namespace pc::host

#endif
