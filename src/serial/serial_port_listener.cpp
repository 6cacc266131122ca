#include "serial/serial_port_listener.h"

#include <chrono>
#include <utility>

#include "serial/serial_port_client.h"

namespace qfu {

SerialPortListener::SerialPortListener(SerialPortClient* parent, std::function<void(const Bytes&)> func, double wait)
    : parent(parent), func(std::move(func)), wait_(wait) {}

SerialPortListener::~SerialPortListener() {
  stop();
  join();
}

void SerialPortListener::start() {
  thread_ = std::jthread([this](std::stop_token token) { run(std::move(token)); });
}

void SerialPortListener::pause() {
  std::lock_guard lock(gate_mutex_);
  pause_gate_ = false;
}

void SerialPortListener::resume() {
  std::lock_guard lock(gate_mutex_);
  pause_gate_ = true;
  gate_opened_.notify_all();
}

// The loop's waits on gate_opened_ watch the stop token: the request wakes them.
void SerialPortListener::stop() { thread_.request_stop(); }

void SerialPortListener::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialPortListener::pass_gate(std::stop_token token) {
  if (pause_gate_) return;
  std::unique_lock lock(gate_mutex_);
  gate_opened_.wait(lock, token, [&] { return pause_gate_.load(); });
}

void SerialPortListener::idle(std::stop_token token) {
  std::unique_lock lock(gate_mutex_);
  gate_opened_.wait_for(lock, token, std::chrono::duration<double>(wait_), [] { return false; });
}

void SerialPortListener::run(std::stop_token token) {
  while (!token.stop_requested()) {
    pass_gate(token);
    if (token.stop_requested()) break;
    std::shared_ptr<SerialPort> port;
    if (parent->is_connected()) port = parent->serial();
    if (!port) {
      idle(token);
      continue;
    }
    try {
      if (!port->wait_for_input(wait_)) continue;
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
