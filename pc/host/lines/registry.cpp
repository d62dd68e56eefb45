/*
 * Turns the text chosen for a COM port into the peer on that line. Kinds plugged in through
 * register_line_kind are tried first, in the order they were added, then the system's own, and
 * what no kind matches is handed on as a serial device. The help and error texts are built from
 * the same tables.
 */
#include "pc/host/lines/registry.h"

#include <cstring>
#include <vector>

#include "pc/host/lines/system_kinds.h"

namespace pc::host {

namespace {

// Built on first use: registrars in other files run in no defined order.
std::vector<LineKind>& plugged_kinds() {
  static std::vector<LineKind> kinds;
  return kinds;
}

bool matches(const LineKind& kind, const std::string& choice, std::string* address) {
  // The bare form leaves the address empty; otherwise the prefix is cut off, so with prefix
  // "sensor:" the choice "sensor:X" gives the address "X".
  if (kind.bare && choice == kind.bare) {
    address->clear();
    return true;
  }
  std::size_t n = std::strlen(kind.prefix);
  if (choice.compare(0, n, kind.prefix) != 0)
    return false;
  *address = choice.substr(n);
  return true;
}

}  // namespace

void register_line_kind(const LineKind& kind) {
  plugged_kinds().push_back(kind);
}

bool select_line(int com, const char* choice, std::unique_ptr<pc::machine::LinePeer>* peer,
                 std::string* error) {
  std::string name = "QUARN_COM" + std::to_string(com);
  peer->reset();
  if (choice && std::strcmp(choice, "none") == 0)
    return true;
  std::string c = choice ? choice : default_device(com);
  std::vector<LineKind> kinds = plugged_kinds();
  kinds.insert(kinds.end(), kSystemKinds, kSystemKinds + kSystemKindCount);
  std::string address;
  for (const LineKind& kind : kinds) {
    // The first match settles it: when its factory fails, no later kind is tried and the factory's
    // own message stands.
    if (!matches(kind, c, &address))
      continue;
    *peer = kind.make(name, address, error);
    return *peer != nullptr;
  }
  if ((*peer = make_device_line(name, c)))
    return true;
  *error = name + ": cannot open '" + c + "' (known: " + known_line_kinds() + ")";
  return false;
}

std::string known_line_kinds() {
  std::string known = "none";
  for (const LineKind& kind : plugged_kinds())
    known += std::string(", ") + kind.usage;
  for (std::size_t i = 0; i < kSystemKindCount; ++i)
    known += std::string(", ") + kSystemKinds[i].usage;
  return known + ", " + kDeviceUsage;
}

std::string line_kinds_help() {
  std::string help;
  for (const LineKind& kind : plugged_kinds())
    help += kind.help ? kind.help : "";
  return help;
}

}  // namespace pc::host
