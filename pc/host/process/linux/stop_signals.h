// The stop requests of Linux for the waits of Linux: a descriptor to poll.
#ifndef PC_HOST_PROCESS_LINUX_STOP_SIGNALS_H
#define PC_HOST_PROCESS_LINUX_STOP_SIGNALS_H

namespace pc::host {

// Readable while a request is pending, for a blocking wait to poll on.
int stop_fd();

}  // namespace pc::host

#endif
