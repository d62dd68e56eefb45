#include "sensor/program/terminals.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "sensor/program/real_line.h"

namespace sensor_program {

using pc::machine::kNever;
using pc::machine::Nanos;

int create_pty() {
  int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot create a pty: %s\n", strerror(errno));
    if (m >= 0)
      close(m);
    return -1;
  }
  const char* name = ptsname(m);
  // Raw before anyone uses it, so nothing the sensor sends is echoed back as input; the
  // setting stays with the pty while the master is open, for every user of the slave.
  int s = name ? open(name, O_RDWR | O_NOCTTY) : -1;
  struct termios tio;
  if (s < 0 || tcgetattr(s, &tio) != 0) {
    std::fprintf(stderr, "quarn-sensor: cannot set up the pty: %s\n", strerror(errno));
    if (s >= 0)
      close(s);
    close(m);
    return -1;
  }
  cfmakeraw(&tio);
  tcsetattr(s, TCSANOW, &tio);
  close(s);
  std::printf("%s\n", name);
  std::fflush(stdout);
  return m;
}

bool wait_for_pty_user(int master, Nanos deadline, const volatile std::sig_atomic_t* stop) {
  // The master reports a hang-up for as long as nobody has the slave open.
  for (;;) {
    if (*stop || (deadline != kNever && monotonic_nanos() >= deadline))
      return false;
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP))
      return true;
    struct timespec nap = {0, 20000000};
    nanosleep(&nap, nullptr);
  }
}

namespace {

// A pty keeps no parity: the kernel drops PARENB from every setting. The C library (glibc) then
// reports EINVAL for a tcsetattr() that changed nothing, which is every start on the same pty
// after the first. Such a line is taken when it holds everything else that was asked.
bool holds_all_but_parity(int fd, const struct termios& want) {
  struct termios got;
  return tcgetattr(fd, &got) == 0 && got.c_iflag == want.c_iflag && got.c_oflag == want.c_oflag &&
         got.c_lflag == want.c_lflag &&
         ((got.c_cflag ^ want.c_cflag) & ~static_cast<tcflag_t>(PARENB)) == 0 &&
         cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want);
}

}  // namespace

int open_device(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    std::fprintf(stderr, "quarn-sensor: cannot open %s: %s%s\n", path.c_str(), strerror(err),
                 err == EACCES ? " (is your user in the dialout group?)" : "");
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "quarn-sensor: %s is in use by another process (see fuser %s)\n",
                 path.c_str(), path.c_str());
    close(fd);
    return -1;
  }
  struct termios tio;
  if (tcgetattr(fd, &tio) != 0) {
    std::fprintf(stderr, "quarn-sensor: %s is not a serial device: %s\n", path.c_str(),
                 strerror(errno));
    close(fd);
    return -1;
  }
  cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
  // Errors and breaks marked in the stream instead of dropped or passed as plain bytes.
  tio.c_iflag = INPCK | PARMRK;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  cfsetispeed(&tio, B9600);
  cfsetospeed(&tio, B9600);
  if (tcsetattr(fd, TCSANOW, &tio) != 0 && !(errno == EINVAL && holds_all_but_parity(fd, tio))) {
    std::fprintf(stderr, "quarn-sensor: cannot set 9600 8O1 on %s: %s\n", path.c_str(),
                 strerror(errno));
    close(fd);
    return -1;
  }
  tcflush(fd, TCIOFLUSH);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace sensor_program
