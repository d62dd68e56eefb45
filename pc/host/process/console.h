// The console keyboard: one key with echo, without waiting for Enter.
#ifndef PC_HOST_PROCESS_CONSOLE_H
#define PC_HOST_PROCESS_CONSOLE_H

#include <cstdint>
#include <cstdio>

namespace pc::host {

// Reads one key and echoes it to the console output. On a terminal the terminal's own echo
// and line editing are off while the program runs, and an escape sequence (a function or
// arrow key: ESC [ or ESC O with a valid rest, arriving at once) is one key that returns 0
// and echoes nothing; an ESC followed by anything else is 27, and what followed it is read
// as the next keys. ESC is echoed as ^[ when the console is a terminal, so that it never
// starts a sequence of the terminal's own. At the end of input it returns 27 and echoes
// nothing. A stop request ends the wait (act_on_stop).
std::int16_t console_getche();
// Drops the keys typed and not yet read when the keys come from a terminal; keys from a
// pipe or a file were written in advance for the prompts and stay.
void console_discard_typed();
// Puts the terminal settings back as they were found. Idempotent; safe in a signal handler.
void console_restore();
// Around a stop of the process (Ctrl-Z): gives the terminal settings back, and afterwards
// takes them again as they are then, if the program had them.
void console_give_back();
void console_take_again();
// Where keys come from and go to: standard input and output unless a test says otherwise.
void set_console(int input_fd, std::FILE* output);

}  // namespace pc::host

#endif
