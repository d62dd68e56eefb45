#include "pc/host/lines/windows/com_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outside/report.h"

namespace pc::windows {

namespace {

bool by_number(const std::string& a, const std::string& b) {
  std::size_t da = a.find_first_of("0123456789"), db = b.find_first_of("0123456789");
  if (da == std::string::npos || db == std::string::npos || a.substr(0, da) != b.substr(0, db))
    return a < b;
  return std::atol(a.c_str() + da) < std::atol(b.c_str() + db);
}

std::string describe(const DCB& dcb) {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  char parity = dcb.Parity < sizeof kParity ? kParity[dcb.Parity] : '?';
  const char* stop = dcb.StopBits == ONESTOPBIT     ? "1"
                     : dcb.StopBits == ONE5STOPBITS ? "1.5"
                     : dcb.StopBits == TWOSTOPBITS  ? "2"
                                                    : "?";
  char text[48];
  std::snprintf(text, sizeof text, "%lu %u%c%s", static_cast<unsigned long>(dcb.BaudRate),
                static_cast<unsigned>(dcb.ByteSize), parity, stop);
  return text;
}

}  // namespace

std::vector<std::string> com_ports() {
  std::vector<std::string> ports;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    char name[256], data[64];
    DWORD name_size = sizeof name, data_size = sizeof data - 1, type = 0;
    LONG rc = RegEnumValueA(key, i, name, &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data),
                            &data_size);
    if (rc == ERROR_NO_MORE_ITEMS)
      break;
    if (rc != ERROR_SUCCESS || type != REG_SZ)
      continue;
    data[data_size] = '\0';
    if (data[0])
      ports.push_back(data);
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), by_number);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

bool ComLine::names_port(const std::string& choice) {
  if (choice.compare(0, 4, "\\\\.\\") == 0)
    return true;
  if (choice.size() < 4 || (choice[0] != 'C' && choice[0] != 'c') ||
      (choice[1] != 'O' && choice[1] != 'o') || (choice[2] != 'M' && choice[2] != 'm'))
    return false;
  return choice.find_first_not_of("0123456789", 3) == std::string::npos;
}

ComLine::ComLine(std::string variable, std::string name)
    : WinLine(std::move(variable), name), name_(name) {
  // From COM10 on a port opens only in the device namespace; that form works for every one.
  path_ = name.compare(0, 4, "\\\\.\\") == 0 ? name : "\\\\.\\" + name;
  read_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  write_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ComLine::~ComLine() {
  close_now();
  CloseHandle(read_.hEvent);
  CloseHandle(write_.hEvent);
}

int ComLine::wait_handles(HANDLE* out) const {
  if (port_ == INVALID_HANDLE_VALUE)
    return 0;
  int n = 0;
  if (reading_)
    out[n++] = read_.hEvent;
  if (writing_)
    out[n++] = write_.hEvent;
  return n;
}

std::string ComLine::missing_message() const {
  const std::string& v = variable();
  std::vector<std::string> ports = com_ports();
  if (ports.empty()) {
    return v + ": " + name_ + " does not exist, and this machine shows no COM port: plug in " +
           "the sensor's serial adapter, then set " + v + " to its port (for example " + v +
           "=COM3; the Device Manager lists it under Ports)";
  }
  std::string list;
  for (const std::string& p : ports)
    list += (list.empty() ? "" : ", ") + p;
  return v + ": " + name_ + " does not exist; the COM ports here are " + list + "; set " + v +
         " to the sensor's (for example " + v + "=" + ports.front() + ")";
}

bool ComLine::open_device(bool, std::string* error) {
  const std::string& v = variable();
  // No sharing: a second program cannot open the port while this one has it.
  port_ = CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_OVERLAPPED, nullptr);
  if (port_ == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    error_ = e;
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) {
      *error = missing_message();
    } else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION) {
      *error = v + ": " + name_ + " is in use by another program (Windows does not say " +
               "which); end that program first";
    } else {
      *error = v + ": cannot open " + name_ + ": " + outside::error_text(e) + "; set " + v +
               " to the sensor's COM port (for example " + v + "=COM3)";
    }
    return false;
  }
  DCB dcb;
  std::memset(&dcb, 0, sizeof dcb);
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port_, &dcb)) {
    error_ = GetLastError();
    *error = v + ": " + name_ + " is not a serial port (" + outside::error_text(error_) +
             "); set " + v + " to one (for example " + v + "=COM3)";
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    return false;
  }
  saved_ = dcb;
  saved_valid_ = true;
  dcb.fBinary = TRUE;
  dcb.fParity = TRUE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  // An error stops the reads until ClearCommError: the characters after it are known to be
  // suspect, rather than taken as good.
  dcb.fAbortOnError = TRUE;
  if (dcb.Parity > SPACEPARITY)
    dcb.Parity = NOPARITY;
  if (!SetCommState(port_, &dcb)) {
    error_ = GetLastError();
    *error = v + ": cannot set up " + name_ + ": " + outside::error_text(error_);
    CloseHandle(port_);
    port_ = INVALID_HANDLE_VALUE;
    return false;
  }
  wanted_ = dcb;
  SetupComm(port_, 4096, 4096);
  // A read waits for the first character, then ends at the first pause of 2 ms after it (a
  // character time at 9600 baud is 1.15 ms). Wine leaves a read with the "return at once"
  // and "first character or time-out" settings pending until its buffer is full.
  COMMTIMEOUTS timeouts = {2, 0, 0, 0, 0};
  SetCommTimeouts(port_, &timeouts);
  PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
  take_line_errors();
  suspect_ = batch_flags_ = 0;
  skip_zero_ = false;
  held_break_ = false;
  writing_ = false;
  write_buffer_.clear();
  if (!start_read()) {
    *error = v + ": cannot read " + name_ + ": " + outside::error_text(error_);
    close_device();
    return false;
  }
  return true;
}

void ComLine::close_device() {
  if (port_ == INVALID_HANDLE_VALUE)
    return;
  if (held_break_)
    ClearCommBreak(port_);
  held_break_ = false;
  CancelIo(port_);
  DWORD ignored;
  if (reading_)
    GetOverlappedResult(port_, &read_, &ignored, TRUE);
  if (writing_)
    GetOverlappedResult(port_, &write_, &ignored, TRUE);
  reading_ = writing_ = false;
  if (saved_valid_)
    SetCommState(port_, &saved_);
  CloseHandle(port_);
  port_ = INVALID_HANDLE_VALUE;
}

std::uint8_t ComLine::take_line_errors() {
  DWORD errors = 0;
  COMSTAT status;
  if (!ClearCommError(port_, &errors, &status))
    return 0;
  std::uint8_t flags = 0;
  if (errors & (CE_RXPARITY | CE_OVERRUN | CE_RXOVER))
    flags |= pc::machine::kRxParityError;
  if (errors & CE_FRAME)
    flags |= pc::machine::kRxFramingError;
  if (errors & CE_BREAK)
    flags |= pc::machine::kRxBreak | pc::machine::kRxFramingError;
  return flags;
}

bool ComLine::start_read() {
  for (;;) {
    ResetEvent(read_.hEvent);
    DWORD got = 0;
    if (ReadFile(port_, read_buffer_, sizeof read_buffer_, &got, &read_)) {
      // Done at once: the event is set, and read_some takes the bytes.
      reading_ = true;
      return true;
    }
    DWORD e = GetLastError();
    if (e == ERROR_IO_PENDING) {
      reading_ = true;
      return true;
    }
    if (e == ERROR_OPERATION_ABORTED) {
      note_line_errors();
      continue;
    }
    error_ = e;
    reading_ = false;
    return false;
  }
}

long ComLine::read_some(std::uint8_t* bytes, std::size_t n, HANDLE) {
  if (!reading_ && !start_read())
    return kLost;
  DWORD got = 0;
  bool whole = GetOverlappedResult(port_, &read_, &got, FALSE) != 0;
  if (!whole) {
    DWORD e = GetLastError();
    if (e == ERROR_IO_INCOMPLETE)
      return kWouldBlock;
    if (e != ERROR_OPERATION_ABORTED) {
      error_ = e;
      reading_ = false;
      return kLost;
    }
  }
  reading_ = false;
  std::size_t take = got < n ? got : n;
  std::memcpy(bytes, read_buffer_, take);
  // The characters of this read carry what was noted before it began; a read that a line
  // error ended took its characters before the error, which marks those of the next.
  batch_flags_ = suspect_;
  suspect_ = 0;
  if (!whole)
    note_line_errors();
  if (!start_read())
    return kLost;
  if (take == 0) {
    suspect_ |= batch_flags_;
    return kWouldBlock;
  }
  return static_cast<long>(take);
}

void ComLine::note_line_errors() {
  std::uint8_t flags = take_line_errors();
  if (flags & pc::machine::kRxBreak) {
    received({0, static_cast<std::uint8_t>(pc::machine::kRxBreak | pc::machine::kRxFramingError)});
    // The port may put a 0 in the stream for the break itself.
    skip_zero_ = true;
    flags = static_cast<std::uint8_t>(flags & ~pc::machine::kRxBreak);
  }
  suspect_ |= flags;
}

void ComLine::decode(const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  if (skip_zero_ && n > 0 && bytes[0] == 0)
    i = 1;
  skip_zero_ = false;
  // Windows does not say which character had the error: every character of the read that
  // followed it is marked, so that none of them is taken as good.
  for (; i < n; ++i)
    received({bytes[i], batch_flags_});
  batch_flags_ = 0;
}

long ComLine::write_some(const std::uint8_t* bytes, std::size_t n) {
  if (writing_) {
    DWORD done = 0;
    if (!GetOverlappedResult(port_, &write_, &done, FALSE)) {
      DWORD e = GetLastError();
      if (e == ERROR_IO_INCOMPLETE)
        return kWouldBlock;
      if (e != ERROR_OPERATION_ABORTED) {
        error_ = e;
        writing_ = false;
        return kLost;
      }
      take_line_errors();
    }
    writing_ = false;
  }
  if (format_unchecked_)
    check_format();
  write_buffer_.assign(bytes, bytes + n);
  ResetEvent(write_.hEvent);
  DWORD done = 0;
  if (WriteFile(port_, write_buffer_.data(), static_cast<DWORD>(n), &done, &write_))
    return static_cast<long>(done);
  DWORD e = GetLastError();
  if (e == ERROR_IO_PENDING) {
    // The port owns the bytes now; they count as handed over.
    writing_ = true;
    return static_cast<long>(n);
  }
  if (e == ERROR_OPERATION_ABORTED) {
    take_line_errors();
    return kWouldBlock;
  }
  error_ = e;
  return kLost;
}

bool ComLine::drain() {
  if (writing_) {
    DWORD done = 0;
    if (!GetOverlappedResult(port_, &write_, &done, TRUE) &&
        GetLastError() != ERROR_OPERATION_ABORTED) {
      error_ = GetLastError();
      writing_ = false;
      return false;
    }
    writing_ = false;
  }
  // Until the driver's buffer has left the wire, so that a break never cuts into a character.
  if (!FlushFileBuffers(port_)) {
    DWORD e = GetLastError();
    if (e != ERROR_INVALID_FUNCTION && e != ERROR_NOT_SUPPORTED) {
      error_ = e;
      return false;
    }
  }
  return true;
}

bool ComLine::apply_format(const pc::machine::LineFormat& f) {
  // A UART without a divisor sends nothing; the port keeps its format until the driver
  // programs one.
  if (f.baud == 0)
    return true;
  DCB dcb = wanted_;
  dcb.BaudRate = f.baud;
  dcb.ByteSize = static_cast<BYTE>(f.data_bits < 5 || f.data_bits > 8 ? 8 : f.data_bits);
  switch (f.parity) {
    case 'O':
      dcb.Parity = ODDPARITY;
      break;
    case 'E':
      dcb.Parity = EVENPARITY;
      break;
    case 'M':
      dcb.Parity = MARKPARITY;
      break;
    case 'S':
      dcb.Parity = SPACEPARITY;
      break;
    default:
      dcb.Parity = NOPARITY;
  }
  dcb.StopBits = f.stop_bits == 1 ? ONESTOPBIT : f.data_bits == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  // After what was written, so no character leaves in a format it was not sent in.
  if (!drain())
    return false;
  if (!SetCommState(port_, &dcb)) {
    error_ = GetLastError();
    return false;
  }
  wanted_ = dcb;
  format_unchecked_ = !format_said_;
  return true;
}

// A port may take the settings and quietly keep others (under Wine a pty has no parity). What
// it runs is read back at the first character sent in the format the program settled on.
void ComLine::check_format() {
  format_unchecked_ = false;
  DCB got;
  std::memset(&got, 0, sizeof got);
  got.DCBlength = sizeof got;
  if (!GetCommState(port_, &got) ||
      (got.BaudRate == wanted_.BaudRate && got.ByteSize == wanted_.ByteSize &&
       got.Parity == wanted_.Parity && got.StopBits == wanted_.StopBits))
    return;
  format_said_ = true;
  std::string line = variable() + ": " + name_ + " runs " + describe(got) + ", not the " +
                     describe(wanted_) +
                     " the program set (an adapter without parity); the run goes on";
  outside::report(line.data(), line.size());
}

bool ComLine::apply_state(bool dtr, bool rts, bool break_on) {
  // A port without modem lines (under Wine a pty) refuses these: nothing to set there.
  EscapeCommFunction(port_, dtr ? SETDTR : CLRDTR);
  EscapeCommFunction(port_, rts ? SETRTS : CLRRTS);
  if (break_on == held_break_)
    return true;
  if (break_on && !drain())
    return false;
  if (!(break_on ? SetCommBreak(port_) : ClearCommBreak(port_))) {
    error_ = GetLastError();
    return false;
  }
  held_break_ = break_on;
  return true;
}

}  // namespace pc::windows
