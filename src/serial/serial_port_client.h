#pragma once
// One serial connection with the line settings of the settings file, converted once (a value that
// could not be converted fails the connect). It opens, closes and reopens the port, writes short
// texts, and can run a listener that drains the port on a background thread.
//
// The port is held as a shared handle: whoever got it from serial() keeps it valid while using it.
// A disconnect from another thread, or a listener giving the port up, closes it under any read or
// write in progress, which then fails with an error instead of touching a freed port.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/bytes.h"
#include "serial/serial_port.h"
#include "serial/serial_settings.h"

namespace qfu {

class SerialPortListener;

class SerialPortClient {
 public:
  // Makes the port objects; tests hand in fakes, the product keeps the platform's port.
  using PortFactory = std::function<std::shared_ptr<SerialPort>()>;

  // The line's defaults: 115200 baud, no parity, 8 data bits, 1 stop bit.
  explicit SerialPortClient(std::string Port = "COM4", SerialLine line = {}, PortFactory factory = {});
  ~SerialPortClient();
  SerialPortClient(const SerialPortClient&) = delete;
  SerialPortClient& operator=(const SerialPortClient&) = delete;

  bool is_connected() const;
  // Makes a fresh port, hands it the settings and opens it. A setting that could not be converted
  // or that the port refuses fails with that error; an open that fails with "cannot open serial port",
  // a PortOpenFailure that keeps the system's reason.
  void connect(double timeout = 2);
  // Closes the port and keeps the closed port; fails with "no serial port connected" when not connected.
  void disconnect();
  // Disconnects when connected, then connects with the default read time-out.
  void reconnect();
  // Writes the text's bytes (UTF-8) while connected; does nothing when not.
  void write(const std::string& data);

  // Starts a new listener that hands each batch of received bytes to func on its own thread.
  void start_on_data_received(std::function<void(const Bytes&)> func);
  // Stops the current listener and returns once its thread has ended.
  void stop_on_data_received();

  // The port made by the last connect (open while connected, closed after disconnect), or nullptr
  // before the first connect and after a listener gave the port up.
  std::shared_ptr<SerialPort> serial() const;

  const std::string& port() const { return port_; }
  const SerialLine& line() const { return line_; }
  // The read time-out of the last connect, in seconds (2 before any).
  double read_timeout() const { return read_timeout_.load(); }

 private:
  friend class SerialPortListener;
  // A listener whose port failed gives it up: not connected, no port, the port closed. Nothing
  // happens when the client has moved on to another port meanwhile.
  void give_up_port(const std::shared_ptr<SerialPort>& failed);

  std::string port_;
  SerialLine line_;
  PortFactory factory_;
  std::atomic<std::shared_ptr<SerialPort>> _serial;
  // Orders a listener giving up its port against a connect that stores a new one, so that a
  // give-up of the old port can never mark the new connection as not connected.
  std::mutex port_change_mutex_;
  std::atomic<bool> _is_connected{false};
  std::atomic<double> read_timeout_{2};
  std::unique_ptr<SerialPortListener> on_data_received_job;
};

}  // namespace qfu
