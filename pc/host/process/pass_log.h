// The record of passes (QUARN_LOG) that the machine keeps for the program, and the names of
// what the setup plugged in, for its lines. The pc_log_* calls of pc.h are served here.
#ifndef PC_HOST_PROCESS_PASS_LOG_H
#define PC_HOST_PROCESS_PASS_LOG_H

#include <string>

namespace pc::host {

// Opens the file that QUARN_LOG names, for appending, when it is set. False with a one-line
// message in *error when it cannot be opened; a symbolic link is not followed.
bool open_pass_log(std::string* error);

// What COM`com` (1 or 2) has plugged in, as the setup names it ("" for nothing).
void set_line_name(int com, const std::string& name);

}  // namespace pc::host

#endif
