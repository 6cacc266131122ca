#pragma once
// The settings side that every port type shares: each setter checks its value at once and stores
// it for the next open; on an open port the settings cannot change.

#include <mutex>
#include <string>

#include "platform/failure.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"

namespace qfu {

class ConfiguredPort : public SerialPort {
 public:
  void set_port(const std::string& name) override { change([&] { settings_.port = name; }); }
  void set_line(const SerialLine& line) override {
    long baudrate = line.baudrate.value();
    check_baudrate(baudrate);
    Parity parity = line.parity.value();
    int bytesize = checked_bytesize(line.bytesize.value());
    int stopbits = checked_stopbits(line.stopbits.value());
    change([&] {
      settings_.baudrate = baudrate;
      settings_.parity = parity;
      settings_.bytesize = bytesize;
      settings_.stopbits = stopbits;
    });
  }
  void set_timeout(double seconds) override {
    double checked = checked_timeout(seconds);
    change([&] { settings_.timeout = checked; });
  }

 protected:
  // Refuses, with a text that names it, a baud rate this port type cannot run; any by default.
  virtual void check_baudrate(long baudrate) const {}
  // Whether the device is open; called with mutex_ held.
  virtual bool holds_device() const = 0;

  mutable std::mutex mutex_;
  SerialSettings settings_;

 private:
  template <typename Change>
  void change(Change apply) {
    std::lock_guard lock(mutex_);
    if (holds_device()) throw Failure("the settings of an open serial port cannot change");
    apply();
  }
};

}  // namespace qfu
