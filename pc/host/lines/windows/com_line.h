// A COM port (QUARN_COM1=COM3, \\.\COM10; COM1 and COM2 when unset): opened exclusively with
// overlapped I/O, at the speed and format the driver programmed, binary, no flow control, the
// modem lines from MCR where the port has them. A break is held with SetCommBreak once what
// was written has left, until ClearCommBreak. The settings are read back at the first
// character sent in the format the program settled on, and a difference is said once. A line
// error (parity, framing, overrun, break) stops the port's reads until it is cleared, so the
// characters that arrive with it reach the UART with the error flags, never as good ones. The
// port's settings are put back when the program ends.
#ifndef PC_HOST_LINES_WINDOWS_COM_LINE_H
#define PC_HOST_LINES_WINDOWS_COM_LINE_H

#include <windows.h>

#include <string>
#include <vector>

#include "pc/host/lines/windows/win_line.h"

namespace pc::windows {

class ComLine final : public WinLine {
 public:
  // `name` as the user wrote it: COM3 or \\.\COM10.
  ComLine(std::string variable, std::string name);
  ~ComLine() override;

  // A choice that names a COM port: COMn, or anything in the device namespace \\.\ .
  static bool names_port(const std::string& choice);

  int wait_handles(HANDLE* out) const override;

 private:
  bool open_device(bool first, std::string* error) override;
  void close_device() override;
  bool apply_format(const pc::machine::LineFormat& format) override;
  bool apply_state(bool dtr, bool rts, bool break_on) override;
  void encode(std::uint8_t byte, std::vector<std::uint8_t>* out) override { out->push_back(byte); }
  void decode(const std::uint8_t* bytes, std::size_t n) override;
  long write_some(const std::uint8_t* bytes, std::size_t n) override;
  long read_some(std::uint8_t* bytes, std::size_t n, HANDLE signalled) override;
  bool drain() override;
  std::string last_error() const override { return outside::error_text(error_); }

  // Starts the next overlapped read; false when the port is lost.
  bool start_read();
  // The errors the port has noted since the last call, as RxFlag bits.
  std::uint8_t take_line_errors();
  // Takes the errors noted now: a break goes to the UART at once, the rest marks the
  // characters of the next read.
  void note_line_errors();
  void check_format();
  std::string missing_message() const;

  std::string name_, path_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
  DCB saved_ = {};
  bool saved_valid_ = false;
  OVERLAPPED read_ = {}, write_ = {};
  std::uint8_t read_buffer_[512];
  bool reading_ = false;
  std::vector<std::uint8_t> write_buffer_;
  bool writing_ = false;
  bool held_break_ = false;
  std::uint8_t suspect_ = 0;      // error flags for the characters of the next read
  std::uint8_t batch_flags_ = 0;  // those for the characters being decoded
  bool skip_zero_ = false;
  DCB wanted_ = {};
  bool format_unchecked_ = false, format_said_ = false;
  DWORD error_ = 0;
};

// The COM ports this machine has, from the registry (HARDWARE\DEVICEMAP\SERIALCOMM), in order.
std::vector<std::string> com_ports();

}  // namespace pc::windows

#endif
