// How the console waits for a key on Linux: as poll(2), with the same result. The real-time
// machine puts in one that reads its serial lines meanwhile (null: poll itself). Apart from
// console.h, which a binding without poll(2) shares.
#ifndef PC_HOST_PROCESS_LINUX_CONSOLE_WAIT_H
#define PC_HOST_PROCESS_LINUX_CONSOLE_WAIT_H

#include <poll.h>

namespace pc::host {

using ConsoleWait = int (*)(struct pollfd* fds, nfds_t count, int millis);
void set_console_wait(ConsoleWait wait);

}  // namespace pc::host

#endif
