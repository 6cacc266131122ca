#pragma once
// A port that records the settings handed to it and the calls made on it, for checking what a
// client does before and around opening.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "serial/serial_port.h"

namespace qfu::test {

class RecordingPort : public SerialPort {
 public:
  struct Script {
    bool open_fails = false;
    bool open_but_not_open = false;  // open() returns but the port then reports itself closed
  };

  RecordingPort(std::vector<std::string>& calls, Script script) : calls_(calls), script_(script) {}

  void set_port(const std::string& name) override { calls_.push_back("port=" + name); }
  // Each value as it is asked for: one that failed its conversion fails here, after the earlier ones.
  void set_line(const SerialLine& line) override {
    calls_.push_back("baudrate=" + std::to_string(line.baudrate.value()));
    calls_.push_back(std::string("parity=") + "NEOMS"[static_cast<int>(line.parity.value())]);
    calls_.push_back("bytesize=" + std::to_string(line.bytesize.value()));
    calls_.push_back("stopbits=" + std::to_string(line.stopbits.value()));
  }
  void set_timeout(double seconds) override {
    std::ostringstream text;
    text << "timeout=" << seconds;
    calls_.push_back(text.str());
  }
  void open() override {
    calls_.push_back("open");
    if (script_.open_fails) throw Failure("device busy");
    open_ = !script_.open_but_not_open;
  }
  bool is_open() const override { return open_; }
  void close() override {
    calls_.push_back("close");
    open_ = false;
  }
  std::size_t in_waiting() override { return 0; }
  Bytes read(std::size_t) override { return {}; }
  Bytes readline() override { return {}; }
  void write(const Bytes& data) override { calls_.push_back("write=" + to_string(data)); }

 private:
  std::vector<std::string>& calls_;
  Script script_;
  bool open_ = false;
};

// A factory for SerialPortClient that makes recording ports writing into one shared list of calls.
inline auto recording_factory(std::vector<std::string>& calls, RecordingPort::Script script = {}) {
  return [&calls, script]() -> std::shared_ptr<SerialPort> {
    calls.push_back("new port");
    return std::make_shared<RecordingPort>(calls, script);
  };
}

}  // namespace qfu::test
