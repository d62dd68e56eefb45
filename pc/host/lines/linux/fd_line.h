// A line backend with a file descriptor (a tty, a TCP connection): on real time the device
// thread polls its descriptor together with the machine's deadlines.
#ifndef PC_HOST_LINES_LINUX_FD_LINE_H
#define PC_HOST_LINES_LINUX_FD_LINE_H

#include "pc/machine/line.h"

namespace pc::host {

class FdLine : public pc::machine::LinePeer {
 public:
  // The descriptor to poll and the poll events wanted now (0: none for the moment). Asked
  // before every wait of the device thread.
  virtual int poll_fd() const = 0;
  virtual short poll_events() const = 0;
  // The descriptor reported `revents`; called on the device thread with the machine
  // serialised, like every other LinePeer call.
  virtual void on_ready(pc::machine::Nanos t, short revents) = 0;
};

}  // namespace pc::host

#endif
