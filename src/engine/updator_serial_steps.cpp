// The serial steps of the binary flows: settings, opening, the boot-mode keys, the normal-mode
// wait, the listener, the restart and the final close.
#include <spdlog/spdlog.h>

#include <thread>

#include "engine/boot_request_watch.h"
#include "engine/firmware_updator.h"
#include "engine/serial_profile.h"
#include "platform/failure.h"
#include "platform/path_text.h"
#include "serial/port_open_failure.h"

namespace qfu {

void FirmwareUpdator::initialize_serial_configuration(const std::string& profile, const std::string& com) {
  if (com == "Empty") throw Failure("no port detected!");
  port_ = com;
  line_ = read_serial_line(path_from_text(profile));
}

std::shared_ptr<SerialPortClient> FirmwareUpdator::client() const {
  auto c = ser.load();
  if (!c) throw Failure("no serial port connected");
  return c;
}

bool FirmwareUpdator::has_serial_client() const { return ser.load() != nullptr; }

bool FirmwareUpdator::serial_connected() const {
  auto c = ser.load();
  return c && c->is_connected();
}

void FirmwareUpdator::open_serial() {
  std::lock_guard gate(port_gate_);
  if (run_ended_) throw Failure("the run was ended");
  if (auto old = ser.load(); old && old->is_connected()) {
    try {
      old->disconnect();
    } catch (...) {
      // The port watcher may have closed it at the same moment: closed is what was wanted.
      if (old->is_connected()) throw;
    }
  }
  auto fresh = std::make_shared<SerialPortClient>(port_, line_, options_.port_factory);
  ser.store(fresh);
  fresh->connect();
}

void FirmwareUpdator::start_on_data_received(std::function<void(const Bytes&)> func) {
  auto c = client();
  c->start_on_data_received(std::move(func));
  listening_client_ = c;
}

void FirmwareUpdator::stop_serial_listener() {
  auto c = listening_client_ ? listening_client_ : client();
  c->stop_on_data_received();
  listening_client_.reset();
}

void FirmwareUpdator::data_received_handler(const Bytes&) {}
void FirmwareUpdator::data_received_handler(const std::string&) {}

void FirmwareUpdator::enter_boot_mode() {
  boot_request_taken_ = false;
  open_serial();
  // Shared with the listener's thread, which may still hold its function when this step fails.
  auto watch = std::make_shared<BootRequestWatch>();
  start_on_data_received([this, watch](const Bytes& data) {
    watch->heard(data);
    data_received_handler(data);
  });
  try {
    auto c = client();
    std::this_thread::sleep_for(options_.boot_key_lead);
    c->write("c");
    std::this_thread::sleep_for(options_.boot_key_gap);
    watch->last_key_begun();
    c->write("1");
    std::this_thread::sleep_for(options_.boot_key_tail);
  } catch (...) {
    // The listener does not outlive a failed key: stop it, then let the failure pass on.
    try {
      stop_serial_listener();
    } catch (...) {
    }
    throw;
  }
  stop_serial_listener();
  boot_request_taken_ = watch->request_heard(bytes_waiting());
}

std::size_t FirmwareUpdator::bytes_waiting() const noexcept {
  try {
    if (auto port = client()->serial()) return port->in_waiting();
  } catch (...) {
    // A port that cannot tell fails the sender's first read, as it would have without asking.
  }
  return 1;  // unknown: the boot loader's request is not taken, and waited for as before
}

void FirmwareUpdator::enter_normal_mode() {
  try {
    open_serial();
  } catch (const PortOpenFailure& e) {
    log_current_failure("opening the port for normal mode failed");
    throw e.retold("cannot make serial port object");
  } catch (...) {
    log_current_failure("opening the port for normal mode failed");
    throw Failure("cannot make serial port object");
  }
  start_on_data_received([this](const Bytes& data) { data_received_handler(data); });
  std::this_thread::sleep_for(options_.normal_drain);
  stop_serial_listener();
  // The port stays open and unread; the sender drops what arrives meanwhile before its first line.
  std::this_thread::sleep_for(options_.normal_quiet);
}

void FirmwareUpdator::reconnect_serial() {
  std::lock_guard gate(port_gate_);
  if (run_ended_) throw Failure("the run was ended");
  client()->reconnect();
}

void FirmwareUpdator::close_serial() { client()->disconnect(); }

void FirmwareUpdator::release_port() noexcept {
  try {
    if (listening_client_) listening_client_->stop_on_data_received();
  } catch (...) {
  }
  listening_client_.reset();
  auto c = ser.load();
  if (!c) return;
  try {
    if (c->is_connected()) c->disconnect();
  } catch (...) {
    // The port watcher closes it at the same moment: closed is what is wanted.
  }
  try {
    // A close that another thread has begun ends before this one returns.
    if (auto port = c->serial()) port->close();
  } catch (...) {
  }
}

void FirmwareUpdator::end_run() {
  std::lock_guard gate(port_gate_);
  run_ended_ = true;
  auto c = ser.load();
  if (!c) return;
  try {
    if (c->is_connected()) c->disconnect();
  } catch (...) {
    // Another thread disconnects it at the same moment: closed is what is wanted.
  }
  // A close that another thread has begun ends before this one returns.
  if (auto port = c->serial()) port->close();
}

}  // namespace qfu
