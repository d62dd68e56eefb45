#include "pc/host/lines/registry.h"

#include <cstring>
#include <vector>

#include "pc/host/lines/rfc2217_line.h"
#include "pc/host/lines/socket_line.h"
#include "pc/host/lines/tcp_line.h"
#include "pc/host/lines/tty_line.h"

namespace pc::host {

namespace {

// Built on first use: registrars in other files run in no defined order.
std::vector<LineKind>& plugged_kinds() {
  static std::vector<LineKind> kinds;
  return kinds;
}

template <typename Line>
std::unique_ptr<pc::machine::LinePeer> make_net_line(const std::string& variable,
                                                     const std::string& address,
                                                     std::string* error) {
  if (!NetLine::valid_address(variable, Line::kPrefix, address, error))
    return nullptr;
  return std::make_unique<Line>(variable, address);
}

// The generic kinds, tried after the plugged-in ones; a device path is the last resort.
const LineKind kGenericKinds[] = {
    {TcpLine::kPrefix, nullptr, make_net_line<TcpLine>, "tcp:HOST:PORT", nullptr},
    {Rfc2217Line::kPrefix, nullptr, make_net_line<Rfc2217Line>, "rfc2217://HOST:PORT", nullptr},
    {SocketLine::kPrefix, nullptr, make_net_line<SocketLine>, "socket://HOST:PORT", nullptr},
};

bool matches(const LineKind& kind, const std::string& choice, std::string* address) {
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
  std::string c = choice ? choice : com == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
  std::vector<LineKind> kinds = plugged_kinds();
  kinds.insert(kinds.end(), std::begin(kGenericKinds), std::end(kGenericKinds));
  std::string address;
  for (const LineKind& kind : kinds) {
    if (!matches(kind, c, &address))
      continue;
    *peer = kind.make(name, address, error);
    return *peer != nullptr;
  }
  if (c.find('/') != std::string::npos) {
    *peer = std::make_unique<TtyLine>(name, c);
    return true;
  }
  *error = name + ": cannot open '" + c + "' (known: " + known_line_kinds() + ")";
  return false;
}

std::string known_line_kinds() {
  std::string known = "none";
  for (const LineKind& kind : plugged_kinds())
    known += std::string(", ") + kind.usage;
  for (const LineKind& kind : kGenericKinds)
    known += std::string(", ") + kind.usage;
  return known + ", a device path";
}

std::string line_kinds_help() {
  std::string help;
  for (const LineKind& kind : plugged_kinds())
    help += kind.help ? kind.help : "";
  return help;
}

}  // namespace pc::host
