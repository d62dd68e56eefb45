// How the Windows console waits for a key: the real-time machine puts in a wait that serves
// its interrupts meanwhile, as a processor runs its routines while a program waits for a key.
#ifndef PC_WINDOWS_PROCESS_KEYS_H
#define PC_WINDOWS_PROCESS_KEYS_H

#include <windows.h>

namespace pc::windows {

// Waits until `ready` is signalled (true) or `millis` have passed (false; INFINITE waits for
// ever); a stop request also ends the wait (false). Null: a plain wait.
using KeyWait = bool (*)(HANDLE ready, DWORD millis);
void set_key_wait(KeyWait wait);

}  // namespace pc::windows

#endif
