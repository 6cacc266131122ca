#include "serial/serial_port_listener.h"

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
  resume();
  running_ = false;
}

void SerialPortListener::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SerialPortListener::pass_gate() {
  if (pause_gate_) return;
  std::unique_lock lock(gate_mutex_);
  gate_opened_.wait(lock, [&] { return pause_gate_.load(); });
}

void SerialPortListener::run() {
  while (running_) {
    pass_gate();
    if (!running_) break;
    std::shared_ptr<SerialPort> port;
    if (parent->is_connected()) port = parent->serial();
    if (port) {
      try {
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
    // Let a writer on the same port in between passes; the loop itself never sleeps.
    std::this_thread::yield();
  }
}

}  // namespace qfu
