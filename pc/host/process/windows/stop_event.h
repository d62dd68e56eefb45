// What a blocking wait of the Windows machine waits on beside its own object, so that a stop
// request (Ctrl-C, Ctrl-Break, the console closed) ends the wait at once.
#ifndef PC_WINDOWS_PROCESS_STOP_EVENT_H
#define PC_WINDOWS_PROCESS_STOP_EVENT_H

#include <windows.h>

namespace pc::windows {

// Set while a stop request is pending (manual reset; cleared once the main line takes it).
HANDLE stop_event();

}  // namespace pc::windows

#endif
