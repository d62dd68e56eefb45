// How a line on a device is opened: at the program's first access to its port (a BIOS serial
// initialisation or a port access), not at boot, so that a run that never uses a port never
// takes it; and with what the program told the machine before it (that it will hold breaks).
// Each binding's device lines implement it.
#ifndef PC_HOST_LINES_OPENING_H
#define PC_HOST_LINES_OPENING_H

#include <string>

namespace pc::host {

class OpenedAtFirstAccess {
 public:
  // On the main line with the machine serialised; `breaks_needed`: the program will hold
  // breaks, so a line that cannot carry one refuses to open. False with a one-line message
  // in *error when the device cannot be opened.
  virtual bool open_at_first_access(bool breaks_needed, std::string* error) = 0;

 protected:
  ~OpenedAtFirstAccess() = default;
};

}  // namespace pc::host

#endif
