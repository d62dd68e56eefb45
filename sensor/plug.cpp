// The sensor model as a kind of line of the host machine: QUARN_COMn=sensor or
// sensor:SCENARIO plugs it into the port, QUARN_COMn_RECORD names a file that receives
// its record as it grows (created when the line is built, so before the first prompt; without
// it no record is kept), and QUARN_COMn_EEPROM a file that keeps its EEPROM from
// one run to the next (read when the line is built, written back when the program ends). The
// programs link this file directly (the registrar below is all that refers to it).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "pc/host/lines/registry.h"
#include "sensor/eeprom_file.h"
#include "sensor/sensor.h"

namespace sensor {

namespace {

// The model on the line, and what it leaves behind at the end.
class SensorLine : public pc::machine::LinePeer {
 public:
  SensorLine(std::unique_ptr<SensorModel> model, std::string eeprom_variable,
             std::string eeprom_path)
      : model_(std::move(model)),
        eeprom_variable_(std::move(eeprom_variable)),
        eeprom_path_(std::move(eeprom_path)) {}

  void attach(pc::machine::LineHost* host) override { model_->attach(host); }
  void on_byte(pc::machine::Nanos t, std::uint8_t byte) override { model_->on_byte(t, byte); }
  void on_break(pc::machine::Nanos t, bool on) override { model_->on_break(t, on); }
  void on_format(pc::machine::Nanos t, const pc::machine::LineFormat& format) override {
    model_->on_format(t, format);
  }
  void on_modem(pc::machine::Nanos t, bool dtr, bool rts) override {
    model_->on_modem(t, dtr, rts);
  }
  pc::machine::Nanos next_event() const override { return model_->next_event(); }
  void on_time(pc::machine::Nanos t) override { model_->on_time(t); }

  // A record that cannot be finished loses only what the file shows of the run; an EEPROM
  // that cannot be written back loses the sensor's image, which a later run would read.
  bool on_exit() override {
    std::string error;
    if (!model_->finish_record(&error))
      std::fprintf(stderr, "%s\n", error.c_str());
    if (!eeprom_path_.empty() &&
        !save_eeprom_file(eeprom_variable_, eeprom_path_, model_->eeprom(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return false;
    }
    return true;
  }

 private:
  std::unique_ptr<SensorModel> model_;
  std::string eeprom_variable_;
  std::string eeprom_path_;  // empty: the EEPROM lasts as long as the program
};

std::unique_ptr<pc::machine::LinePeer> make_sensor_line(const std::string& variable,
                                                        const std::string& scenario,
                                                        std::string* error) {
  std::string why;
  std::unique_ptr<SensorModel> model = make_sensor(scenario, &why);
  if (!model) {
    std::string known;
    for (const auto& s : scenarios())
      known += (known.empty() ? "" : ", ") + s.first;
    *error = variable + ": unknown sensor scenario '" + scenario + "' (known: " + known + ")";
    return nullptr;
  }
  std::string record_variable = variable + "_RECORD";
  const char* record_path = std::getenv(record_variable.c_str());
  if (!record_path)
    model->set_record_limit(0);
  else if (!model->stream_record(record_variable, record_path, error))
    return nullptr;
  std::string eeprom_variable = variable + "_EEPROM";
  const char* eeprom_path = std::getenv(eeprom_variable.c_str());
  if (eeprom_path && !load_eeprom_file(eeprom_variable, eeprom_path, model.get(), error))
    return nullptr;
  return std::make_unique<SensorLine>(std::move(model), eeprom_variable,
                                      eeprom_path ? eeprom_path : "");
}

const pc::host::LineKindRegistrar sensor_kind(
    {"sensor:", "sensor", make_sensor_line, "sensor, sensor:SCENARIO",
     "QUARN_COM1_RECORD, QUARN_COM2_RECORD\ta file that gets what the sensor model saw and did\n"
     "QUARN_COM1_EEPROM, QUARN_COM2_EEPROM\ta file that keeps the sensor's EEPROM between runs\n"});

}  // namespace

}  // namespace sensor
