// The sensor model as a kind of line of the host machine: QUARN_COMn=sensor or
// sensor:SCENARIO plugs it into the port, and QUARN_COMn_RECORD names a file that receives
// its record when the program ends. The programs link this file directly (the registrar
// below is all that refers to it).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pc/host/lines/registry.h"
#include "sensor/sensor.h"

namespace sensor {

namespace {

// The model on the line, and what it leaves behind at the end.
class SensorLine : public pcm::LinePeer {
 public:
  SensorLine(std::unique_ptr<SensorModel> model, std::string record_variable)
      : model_(std::move(model)), record_variable_(std::move(record_variable)) {}

  void attach(pcm::LineHost* host) override { model_->attach(host); }
  void on_byte(pcm::Nanos t, std::uint8_t byte) override { model_->on_byte(t, byte); }
  void on_break(pcm::Nanos t, bool on) override { model_->on_break(t, on); }
  void on_format(pcm::Nanos t, const pcm::LineFormat& format) override {
    model_->on_format(t, format);
  }
  void on_modem(pcm::Nanos t, bool dtr, bool rts) override { model_->on_modem(t, dtr, rts); }
  pcm::Nanos next_event() const override { return model_->next_event(); }
  void on_time(pcm::Nanos t) override { model_->on_time(t); }

  void on_exit() override {
    const char* path = std::getenv(record_variable_.c_str());
    if (path && !model_->write_record(path)) {
      std::fprintf(stderr, "%s: cannot write '%s': %s\n", record_variable_.c_str(), path,
                   std::strerror(errno));
    }
  }

 private:
  std::unique_ptr<SensorModel> model_;
  std::string record_variable_;
};

std::unique_ptr<pcm::LinePeer> make_sensor_line(const std::string& variable,
                                                const std::string& scenario, std::string* error) {
  std::string why;
  std::unique_ptr<SensorModel> model = make_sensor(scenario, &why);
  if (!model) {
    std::string known;
    for (const auto& s : scenarios())
      known += (known.empty() ? "" : ", ") + s.first;
    *error = variable + ": unknown sensor scenario '" + scenario + "' (known: " + known + ")";
    return nullptr;
  }
  return std::make_unique<SensorLine>(std::move(model), variable + "_RECORD");
}

const pch::LineKindRegistrar sensor_kind({"sensor:", "sensor", make_sensor_line,
                                          "sensor, sensor:SCENARIO"});

}  // namespace

}  // namespace sensor
