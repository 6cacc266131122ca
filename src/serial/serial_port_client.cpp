#include "serial/serial_port_client.h"

#include <climits>
#include <utility>

#include "platform/failure.h"
#include "serial/port_open_failure.h"
#include "serial/serial_port_listener.h"
#include "serial/whole_number.h"

namespace qfu {

namespace {

// Decimal text to an int; anything else, a decimal point included, fails with the conversion's text.
int int_from_text(const std::string& text) {
  long long value = to_whole_number(text);
  if (value < INT_MIN || value > INT_MAX) throw Failure("integer out of range: '" + text + "'");
  return static_cast<int>(value);
}

}  // namespace

SerialPortClient::SerialPortClient(std::string Port, std::string BaudRate, std::string ByteSize, std::string Parity,
                                   std::string Stopbits, PortFactory factory)
    : port_(std::move(Port)),
      baudrate_(std::move(BaudRate)),
      bytesize_(std::move(ByteSize)),
      parity_(std::move(Parity)),
      stopbits_(std::move(Stopbits)),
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
  port->set_baudrate(baudrate_);
  port->set_parity(parity_);
  port->set_bytesize(int_from_text(bytesize_));
  port->set_stopbits(int_from_text(stopbits_));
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
