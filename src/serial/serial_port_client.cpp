#include "serial/serial_port_client.h"

#include <utility>

#include "platform/failure.h"
#include "serial/port_open_failure.h"
#include "serial/serial_port_listener.h"

namespace qfu {

SerialPortClient::SerialPortClient(std::string Port, SerialLine line, PortFactory factory)
    : port_(std::move(Port)),
      line_(std::move(line)),
      factory_(factory ? std::move(factory) : PortFactory(make_serial_port)) {}

SerialPortClient::~SerialPortClient() {
  // The listener uses this client; it must be gone before the client is.
  on_data_received_job.reset();
}

bool SerialPortClient::is_connected() const { return _is_connected.load(); }

void SerialPortClient::connect(double timeout) {
  _is_connected = false;
  auto port = factory_();
  {
    std::lock_guard lock(port_change_mutex_);
    _serial.store(port);
  }
  read_timeout_ = timeout;
  port->set_port(port_);
  port->set_line(line_);
  port->set_timeout(timeout);
  // The user sees "cannot open serial port"; the system's reason travels with it.
  try {
    port->open();
  } catch (const PortOpenFailure& e) {
    throw e.retold("cannot open serial port");
  } catch (const std::exception& e) {
    throw PortOpenFailure("cannot open serial port", port_, e.what(), PortOpenProblem::other);
  }
  if (!port->is_open())
    throw PortOpenFailure("cannot open serial port", port_, "the port did not stay open", PortOpenProblem::other);
  _is_connected = true;
}

void SerialPortClient::disconnect() {
  // exchange: of two threads disconnecting at once, one closes and the other fails.
  if (!_is_connected.exchange(false)) throw Failure("no serial port connected");
  if (auto port = _serial.load()) port->close();
}

void SerialPortClient::reconnect() {
  if (is_connected()) disconnect();
  connect();
}

void SerialPortClient::write(const std::string& data) {
  if (!is_connected()) return;
  if (auto port = _serial.load()) port->write(to_bytes(data));
}

void SerialPortClient::start_on_data_received(std::function<void(const Bytes&)> func) {
  // An earlier listener is stopped first, so that two never drain the port at once.
  on_data_received_job.reset();
  on_data_received_job = std::make_unique<SerialPortListener>(this, std::move(func));
  on_data_received_job->start();
}

void SerialPortClient::stop_on_data_received() {
  if (!on_data_received_job) return;
  on_data_received_job->stop();
  on_data_received_job->join();
}

std::shared_ptr<SerialPort> SerialPortClient::serial() const { return _serial.load(); }

void SerialPortClient::give_up_port(const std::shared_ptr<SerialPort>& failed) {
  {
    std::lock_guard lock(port_change_mutex_);
    auto expected = failed;
    if (!_serial.compare_exchange_strong(expected, nullptr)) return;
    _is_connected = false;
  }
  failed->close();
}

}  // namespace qfu
