/*
 * Takes the HOST:PORT text of a network line apart and checks it before a line is built, without
 * touching the network. valid_net_address splits first, then has the port read as a number, and
 * words the error for either step.
 */
#include "pc/host/lines/net_address.h"

#include "outside/numbers.h"

namespace pc::host {

bool split_net_address(const std::string& where, std::string* host, std::string* port) {
  // The last colon divides, so an IPv6 host keeps its own: "[::1]:4000" gives "::1" and "4000".
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == where.size())
    return false;
  *host = where.substr(0, colon);
  *port = where.substr(colon + 1);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  return port->find_first_of("/?") == std::string::npos;
}

bool valid_net_address(const std::string& variable, const std::string& kind,
                       const std::string& where, std::string* error) {
  std::string host, port, why;
  if (!split_net_address(where, &host, &port)) {
    *error = variable + ": " + kind + " wants HOST:PORT, not '" + where + "'";
    return false;
  }
  unsigned number = 0;
  if (!outside::read_port(port, false, &number, &why)) {
    *error = variable + ": " + kind + where + ": " + why;
    return false;
  }
  return true;
}

}  // namespace pc::host
