#ifndef OUTSIDE_WINDOWS_ERROR_TEXT_H
#define OUTSIDE_WINDOWS_ERROR_TEXT_H

#include <windows.h>

#include <string>

namespace outside {

// The system's text of a Windows error code, in English and without its line end or closing
// full stop, for the one-line messages that name a failing file or device.
std::string error_text(DWORD code);

}  // namespace outside

#endif
