// The record of passes (QUARN_LOG) that the machine keeps for the program, and the names of
// what the setup plugged in, for its lines; the pc_log_* calls of pc.h (log_calls.cpp) serve
// them to the program.
#ifndef PC_HOST_PROCESS_PASS_LOG_H
#define PC_HOST_PROCESS_PASS_LOG_H

#include <string>

namespace pc::host {

// Opens the file that QUARN_LOG names, for appending, when it is set. False with a one-line
// message in *error when it cannot be opened; a symbolic link is not followed.
bool open_pass_log(std::string* error);

// What COM`com` (1 or 2) has plugged in, as the setup names it ("" for nothing); null when
// nothing is.
void set_line_name(int com, const std::string& name);
const char* line_name(int com);

bool pass_log_kept();
// Appends `text` and a line end in one write and syncs the file; a failure is said once on
// standard error.
void append_to_pass_log(const char* text);

}  // namespace pc::host

#endif
