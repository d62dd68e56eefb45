/*
 * Asks Windows for the message of an error code and trims it, or gives the number when there is
 * none.
 */
#include "outside/windows/error_text.h"

namespace outside {

std::string error_text(DWORD code) {
  char text[256] = "";
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT), text, sizeof text, nullptr);
  // "Access is denied.\r\n" becomes "Access is denied".
  while (n > 0 &&
         (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.'))
    text[--n] = '\0';
  return n ? text : "error " + std::to_string(code);
}

}  // namespace outside
