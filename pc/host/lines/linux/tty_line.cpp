/*
 * Drives one serial device for a line: takes it against other programs, sets it up, carries bytes
 * both ways and gives it back. open_device takes the lock file, then open_locked opens the device,
 * checks for other holders, keeps the old settings in saved_ and switches to raw mode;
 * close_device undoes these steps. apply_format and apply_state turn the UART's format and outputs
 * into termios and ioctl calls. apply_format leaves its settings in wanted_, and the next
 * write_bytes compares them with what the device really runs. Input goes through decoder_, whose
 * state lasts from one read to the next.
 */
#include "pc/host/lines/linux/tty_line.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "outside/report.h"
#include "pc/host/lines/linux/device_holders.h"
#include "pc/host/lines/linux/serial_ports.h"

namespace pc::host {

namespace {

struct Speed {
  std::uint32_t baud;
  speed_t code;
};
const Speed kSpeeds[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                         {150, B150},      {200, B200},     {300, B300},     {600, B600},
                         {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                         {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                         {115200, B115200}};

// The standard speed nearest to `baud`: termios knows no other.
speed_t speed_code(std::uint32_t baud) {
  // The comparison is strict and the table ascends, so on a tie the lower speed stays: 14400 is
  // 4800 away from both 9600 and 19200 and gives B9600.
  const Speed* best = &kSpeeds[0];
  for (const Speed& s : kSpeeds) {
    // The smaller value is taken from the larger because the type is unsigned; a negative
    // difference would wrap to a huge distance.
    std::uint32_t d = s.baud > baud ? s.baud - baud : baud - s.baud;
    std::uint32_t b = best->baud > baud ? best->baud - baud : baud - best->baud;
    if (d < b)
      best = &s;
  }
  return best->code;
}

std::string group_name(gid_t gid) {
  struct group* g = getgrgid(gid);
  return g ? g->gr_name : std::to_string(gid);
}

std::string user_name(uid_t uid) {
  struct passwd* p = getpwuid(uid);
  return p ? p->pw_name : std::to_string(uid);
}

// Writes settings in the usual short form: B9600 with CS7, PARENB without PARODD and one stop bit
// gives "9600 7E1". A speed that is not in kSpeeds shows as 0.
std::string describe(const struct termios& tio) {
  std::uint32_t baud = 0;
  for (const Speed& s : kSpeeds) {
    if (s.code == cfgetospeed(&tio))
      baud = s.baud;
  }
  static const char kBits[] = {'5', '6', '7', '8'};
  int size = (tio.c_cflag & CSIZE) == CS5   ? 0
             : (tio.c_cflag & CSIZE) == CS6 ? 1
             : (tio.c_cflag & CSIZE) == CS7 ? 2
                                            : 3;
  char parity = 'N';
  if (tio.c_cflag & PARENB) {
    // CMSPAR makes the parity bit constant, and PARODD then chooses its level: set is mark, clear
    // is space. Without CMSPAR the same bit chooses odd or even.
    if (tio.c_cflag & CMSPAR)
      parity = (tio.c_cflag & PARODD) ? 'M' : 'S';
    else
      parity = (tio.c_cflag & PARODD) ? 'O' : 'E';
  }
  char text[32];
  std::snprintf(text, sizeof text, "%u %c%c%d", static_cast<unsigned>(baud), kBits[size], parity,
                (tio.c_cflag & CSTOPB) ? 2 : 1);
  return text;
}

}  // namespace

// The base is built first, so it copies `path` before path_ moves from it. Likewise
// lock_directory_ is declared before lock_ and must stay so: it copies the directory that lock_
// then moves away.
TtyLine::TtyLine(std::string variable, std::string path, std::string lock_directory)
    : DeviceLine(std::move(variable), path),
      path_(std::move(path)),
      lock_directory_(lock_directory),
      lock_(std::move(lock_directory)) {
  std::memset(&saved_, 0, sizeof saved_);
  std::memset(&wanted_, 0, sizeof wanted_);
}

TtyLine::~TtyLine() {
  // Closed here and not left to the base destructor, where virtual calls no longer reach this
  // class's close_device.
  close_now();
}

std::string TtyLine::busy_message() const {
  std::vector<DeviceHolder> holders;
  struct stat st;
  // When stat fails or no holder can be found, the list stays empty and the message suggests fuser
  // instead of naming a process.
  if (stat(path_.c_str(), &st) == 0)
    holders = device_holders(st.st_rdev);
  return variable() + ": " + path_ + " is in use by " +
         (holders.empty() ? "another process (find it with: fuser -v " + path_ + ")"
                          : holder_names(holders) + ", which has it open") +
         "; end that program first";
}

std::string TtyLine::missing_message() const {
  const std::string& v = variable();
  std::vector<std::string> ports = serial_ports();
  if (ports.empty()) {
    return v + ": " + path_ + " does not exist, and this machine shows no serial port: plug " +
           "in the sensor's serial adapter, then set " + v + " to its device (for example " + v +
           "=/dev/ttyUSB0)";
  }
  std::string list;
  for (const std::string& p : ports)
    list += (list.empty() ? "" : ", ") + p;
  return v + ": " + path_ + " does not exist; the serial ports here are " + list + "; set " + v +
         " to the sensor's (for example " + v + "=" + ports.front() + ")";
}

std::string TtyLine::permission_message() const {
  const std::string& v = variable();
  struct stat st = {};
  // Joining the group helps only if it may both read and write, so both bits are required; a mode
  // such as 0640 goes on to the advice below.
  if (stat(path_.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    std::string g = group_name(st.st_gid);
    return v + ": permission denied on " + path_ + ": it belongs to group " + g +
           "; join it with: sudo usermod -aG " + g + " $USER, then log in again";
  }
  char mode[8];
  // The mask drops the file type and keeps the permission bits: a character device with st_mode
  // 020600 is shown as 0600.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string head =
      v + ": permission denied on " + path_ + ": it is open to no group (mode " + mode + ")";
  // A udev rule matches only a device that a driver made; a pty is its maker's.
  std::string kernel = serial_device_name(st.st_rdev);
  if (kernel.empty()) {
    return head + " and is no serial device of this machine but a pty of user " +
           user_name(st.st_uid) +
           ": run this program as that user, or have the program that made the pty open it to "
           "your group";
  }
  return head + "; let the group dialout use it with a udev rule, for example the line " +
         "KERNEL==\"" + kernel +
         "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/60-serial-sensor.rules, then " +
         "join the group (sudo usermod -aG dialout $USER), log in again and plug the adapter in "
         "again";
}

int TtyLine::open_device(bool, std::string* error) {
  const std::string& v = variable();
  pid_t holder = 0;
  std::string command;
  // Before the open, which may already raise DTR on the holder's line.
  if (!lock_.take(path_, &holder, &command)) {
    *error = v + ": " + path_ + " is in use by " + holder_names({{holder, command}}) +
             ", which holds its lock file in " + lock_directory_ + "; end that program first";
    return -1;
  }
  // Said once per line object, since a line may be opened again many times while the lock
  // directory stays unwritable.
  if (!lock_.missing_file().empty() && !lock_said_) {
    lock_said_ = true;
    std::string line = v + ": " + path_ + " runs without a lock file (" + lock_.missing_file() +
                       "); flock and TIOCEXCL still keep other programs off it";
    outside::report(line.data(), line.size());
  }
  int fd = open_locked(error);
  if (fd < 0) {
    // A failed open must not leave the lock file behind, or other programs would go on seeing the
    // port as taken by this process.
    lock_.release();
    return fd;
  }
  struct stat st = {};
  if (fstat(fd, &st) == 0) {
    // The kernel's name is looked up from the device number, so a link such as one under
    // /dev/serial/by-id is judged by the device behind it.
    std::string kernel = serial_device_name(st.st_rdev);
    if (kernel.empty())
      doubt_ = "is a pty, which carries no break";
    else if (kernel.rfind("ttyUSB", 0) == 0 || kernel.rfind("ttyACM", 0) == 0)
      doubt_ = "is a USB serial adapter, which may ignore a break";
  }
  return fd;
}

int TtyLine::open_locked(std::string* error) {
  const std::string& v = variable();
  // O_NOCTTY keeps the device from becoming the controlling terminal. O_NONBLOCK keeps the open
  // from waiting for carrier, as CLOCAL is not set yet, and stays in force for later reads and
  // writes.
  int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the calls that build the messages may change errno.
    int e = errno;
    if (e == ENOENT || e == ENODEV || e == ENXIO) {
      *error = missing_message();
    } else if (e == EACCES || e == EPERM) {
      *error = permission_message();
    } else if (e == EBUSY) {
      *error = busy_message();
    } else {
      *error = v + ": cannot open " + path_ + ": " + std::strerror(e) + "; set " + v +
               " to the sensor's serial device (for example " + v + "=/dev/ttyUSB0)";
    }
    return -1;
  }
  if (!isatty(fd)) {
    *error = v + ": " + path_ + " is not a serial device; set " + v + " to one (for example " + v +
             "=/dev/ttyUSB0)";
    close(fd);
    return -1;
  }
  // The flock belongs to this open file, so closing the descriptor drops it; the error paths below
  // need no separate unlock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = busy_message();
    close(fd);
    return -1;
  }
  // A program that takes no lock at all (cat, ser2net on a pty) is found by what it has open.
  // Looked for once the device is known to be a terminal (its open leaves the modem lines as
  // the holder has them), before anything is set.
  struct stat st;
  if (fstat(fd, &st) == 0) {
    std::vector<DeviceHolder> holders = device_holders(st.st_rdev);
    if (!holders.empty()) {
      *error = v + ": " + path_ + " is in use by " + holder_names(holders) +
               ", which has it open; end that program first";
      close(fd);
      return -1;
    }
  }
  // Must come before the first change: saved_ is what close_device puts back.
  if (tcgetattr(fd, &saved_) != 0) {
    *error = v + ": cannot use " + path_ + ": " + std::strerror(errno) + "; set " + v +
             " to the sensor's serial device (for example " + v + "=/dev/ttyUSB0)";
    close(fd);
    return -1;
  }
  // Makes later opens by ordinary users fail with EBUSY, which this function answers with
  // busy_message.
  ioctl(fd, TIOCEXCL);
  struct termios tio = saved_;
  // With IGNPAR, BRKINT and ISTRIP clear, a character with an error arrives as FF 00 x, a break as
  // FF 00 00 and a genuine 0xFF as FF FF. decoder_ relies on this, so these flags and the decoder
  // must change together. IXON is clear too, so XON and XOFF pass as data.
  tio.c_iflag = INPCK | PARMRK;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  // Only the speed survives from the old settings; the line runs as 8N1 without hardware flow
  // control until apply_format sets the driver's format.
  tio.c_cflag = (tio.c_cflag & (CBAUD | CBAUDEX)) | CS8 | CREAD | CLOCAL;
  // With a minimum of one byte, a non-blocking read that finds nothing fails with EAGAIN instead
  // of returning 0, which would look like end of file.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) {
    *error = v + ": cannot set up " + path_ + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  // Drops bytes that were queued under the old settings, before the decoder starts afresh; they
  // may lack the marks it expects.
  tcflush(fd, TCIOFLUSH);
  held_break_ = false;
  decoder_ = ParmrkDecoder();
  return fd;
}

void TtyLine::close_device(int fd) {
  // A break set with TIOCSBRK lasts until it is cleared, so it is ended before the device is
  // handed back.
  if (held_break_)
    ioctl(fd, TIOCCBRK);
  ioctl(fd, TIOCNXCL);
  held_break_ = false;
  tcsetattr(fd, TCSANOW, &saved_);
  close(fd);
  // Last, after the close, so a program that waits for the lock file finds the device already
  // free. Does nothing when no lock file was made.
  lock_.release();
}

bool TtyLine::apply_format(int fd, const pc::machine::LineFormat& f) {
  // A UART without a divisor sends nothing; the device keeps its format until the driver
  // programs one.
  if (f.baud == 0)
    return true;
  // Starts from the current settings, so the raw mode and CLOCAL set at the open are kept and only
  // the format bits and speed change.
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0)
    return false;
  tio.c_cflag &= static_cast<tcflag_t>(~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS));
  static const tcflag_t kSize[] = {CS5, CS6, CS7, CS8};
  // Sizes outside 5 to 8 count as 8. Seven data bits give index 2, CS7.
  tio.c_cflag |= kSize[(f.data_bits < 5 || f.data_bits > 8 ? 8 : f.data_bits) - 5];
  // termios has only one or two stop bits, so whatever is not 1 becomes two.
  if (f.stop_bits != 1)
    tio.c_cflag |= CSTOPB;
  switch (f.parity) {
    case 'O':
      tio.c_cflag |= PARENB | PARODD;
      break;
    case 'E':
      tio.c_cflag |= PARENB;
      break;
    case 'M':
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 'S':
      tio.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  cfsetispeed(&tio, speed_code(f.baud));
  cfsetospeed(&tio, speed_code(f.baud));
  // After what was written, so no character leaves in a format it was not sent in.
  if (tcsetattr(fd, TCSADRAIN, &tio) != 0)
    return false;
  wanted_ = tio;
  // Asks write_bytes for a check at the next write, unless a difference has already been reported.
  format_unchecked_ = !format_said_;
  return true;
}

// A device may take the settings and quietly keep others (a pty has no parity, nor has every
// USB adapter). What it runs is read back at the first character sent in the format the
// program settled on (the formats on the way there, while the divisor is set, do not count),
// and a difference said once.
void TtyLine::check_format(int fd) {
  // Cleared first, so the check runs once per format applied and not at each write.
  format_unchecked_ = false;
  struct termios got;
  // Only the bits that shape a character are compared; a difference elsewhere in c_cflag is not
  // reported.
  constexpr tcflag_t kFormat = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  if (tcgetattr(fd, &got) != 0 || ((got.c_cflag & kFormat) == (wanted_.c_cflag & kFormat) &&
                                   cfgetospeed(&got) == cfgetospeed(&wanted_)))
    return;
  format_said_ = true;
  std::string line = variable() + ": " + path_ + " runs " + describe(got) + ", not the " +
                     describe(wanted_) +
                     " the program set (a pty, or an adapter without parity); the run goes on";
  outside::report(line.data(), line.size());
}

bool TtyLine::apply_state(int fd, bool dtr, bool rts, bool break_on) {
  // TIOCMBIS and TIOCMBIC change just the bits named and leave the other modem lines alone. Their
  // results are not looked at, so a device without modem lines does not fail here.
  int bits = TIOCM_DTR;
  ioctl(fd, dtr ? TIOCMBIS : TIOCMBIC, &bits);
  bits = TIOCM_RTS;
  ioctl(fd, rts ? TIOCMBIS : TIOCMBIC, &bits);
  // An unchanged break returns before the drain, so a mere DTR or RTS change does not wait for
  // output to leave.
  if (break_on == held_break_)
    return true;
  // The break waits for what was written, so it never cuts into a character.
  if (tcdrain(fd) != 0 && errno == EIO)
    return false;
  // Only EIO, which a terminal gives once it has hung up, counts as failure; a device that refuses
  // a break for another reason keeps the line running.
  if (ioctl(fd, break_on ? TIOCSBRK : TIOCCBRK) != 0 && errno == EIO)
    return false;
  held_break_ = break_on;
  return true;
}

// Nothing is escaped on the way out, since PARMRK concerns input alone: 0xFF is sent as one byte.
void TtyLine::encode(std::uint8_t byte, std::vector<std::uint8_t>* out) {
  out->push_back(byte);
}

void TtyLine::decode(const std::uint8_t* bytes, std::size_t n) {
  RxChar c;
  for (std::size_t i = 0; i < n; ++i) {
    // A marked character takes up to three bytes, so not every byte yields one. The bytes may be
    // split between two calls; decoder_ holds the part already seen.
    if (decoder_.feed(bytes[i], &c))
      received(c);
  }
}

ssize_t TtyLine::write_bytes(int fd, const std::uint8_t* bytes, std::size_t n) {
  // Checked before the write, when the driver has settled on a format and is about to use it.
  if (format_unchecked_)
    check_format(fd);
  return write(fd, bytes, n);
}

}  // namespace pc::host
