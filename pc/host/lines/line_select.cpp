#include "pc/host/lines/line_select.h"

#include <cstring>

#include "pc/host/lines/tcp_line.h"
#include "pc/host/lines/tty_line.h"
#include "sensor/sensor.h"

namespace pch {

namespace {

bool select_sensor(const std::string& name, const std::string& scenario, Line* line,
                   std::string* error) {
  std::string why;
  std::unique_ptr<sensor::SensorModel> model = sensor::make_sensor(scenario, &why);
  if (!model) {
    std::string known;
    for (const auto& s : sensor::scenarios())
      known += (known.empty() ? "" : ", ") + s.first;
    *error = name + ": unknown sensor scenario '" + scenario + "' (known: " + known + ")";
    return false;
  }
  line->sensor = model.get();
  line->peer = std::move(model);
  return true;
}

}  // namespace

// Each kind of line is recognised here by the form of its name; a new backend adds its
// case and builds its peer (an FdLine when it has a descriptor to poll).
bool select_line(int com, const char* choice, Line* line, std::string* error) {
  std::string name = "QUARN_COM" + std::to_string(com);
  *line = Line();
  if (choice && std::strcmp(choice, "none") == 0)
    return true;
  std::string c = choice ? choice : com == 1 ? "/dev/ttyS0" : "/dev/ttyS1";
  if (c == "sensor")
    return select_sensor(name, "", line, error);
  if (c.compare(0, 7, "sensor:") == 0)
    return select_sensor(name, c.substr(7), line, error);
  if (c.compare(0, 4, "tcp:") == 0) {
    if (!TcpLine::valid_address(name, c.substr(4), error))
      return false;
    line->peer = std::make_unique<TcpLine>(name, c.substr(4));
    return true;
  }
  if (c.find('/') != std::string::npos) {
    line->peer = std::make_unique<TtyLine>(name, c);
    return true;
  }
  *error = name + ": cannot open '" + c +
           "' (known: none, sensor, sensor:SCENARIO, tcp:HOST:PORT, a device path)";
  return false;
}

}  // namespace pch
