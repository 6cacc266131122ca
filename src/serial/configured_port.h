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
  void set_baudrate(const std::string& text) override {
    long baudrate = baudrate_from_text(text);
    check_baudrate(baudrate);
    change([&] { settings_.baudrate = baudrate; });
  }
  void set_parity(const std::string& letter) override {
    Parity parity = parity_from_letter(letter);
    change([&] { settings_.parity = parity; });
  }
  void set_bytesize(int bits) override {
    int checked = checked_bytesize(bits);
    change([&] { settings_.bytesize = checked; });
  }
  void set_stopbits(int bits) override {
    int checked = checked_stopbits(bits);
    change([&] { settings_.stopbits = checked; });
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
