#include "serial/serial_port_listener.h"

#include <chrono>
#include <utility>

#include "serial/serial_port_client.h"

namespace qfu {

SerialPortListener::SerialPortListener(SerialPortClient* parent, std::function<void(const Bytes&)> func)
    : parent(parent), func(std::move(func)) {}

SerialPortListener::~SerialPortListener() {
  stop();
  join();
}

void SerialPortListener::start() { thread_ = std::thread([this] { run(); }); }

void SerialPortListener::pause() {
  std::lock_guard lock(gate_mutex_);
  pause_gate_ = false;
}

void SerialPortListener::resume() {
  std::lock_guard lock(gate_mutex_);
  pause_gate_ = true;
  gate_opened_.notify_all();
}

void SerialPortListener::stop() {
  std::lock_guard lock(gate_mutex_);
  pause_gate_ = true;
  running_ = false;
  gate_opened_.notify_all();
}

void SerialPortListener::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialPortListener::pass_gate() {
  if (pause_gate_) return;
  std::unique_lock lock(gate_mutex_);
  gate_opened_.wait(lock, [&] { return pause_gate_.load(); });
}

void SerialPortListener::idle() {
  std::unique_lock lock(gate_mutex_);
  gate_opened_.wait_for(lock, std::chrono::duration<double>(pass_wait), [&] { return !running_.load(); });
}

void SerialPortListener::run() {
  while (running_) {
    pass_gate();
    if (!running_) break;
    std::shared_ptr<SerialPort> port;
    if (parent->is_connected()) port = parent->serial();
    if (!port) {
      idle();
      continue;
    }
    try {
      if (!port->wait_for_input(pass_wait)) continue;
      std::size_t waiting = port->in_waiting();
      if (waiting > 0) {
        Bytes data = port->read(waiting);
        if (!data.empty()) func(data);
      }
    } catch (...) {
      parent->give_up_port(port);
      return;
    }
  }
}

}  // namespace qfu
