#pragma once
// A background thread that keeps draining a client's port: on every pass it waits for input (at
// most pass_wait), asks how many bytes wait, reads that many at once and hands them to func. A
// quiet line, or a client without a port, costs a wake-up per pass_wait and nothing more. When the
// port or func fails, the client loses its port and the listener ends, reporting nothing.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/bytes.h"

namespace qfu {

class SerialPortClient;

class SerialPortListener {
 public:
  // The longest a pass waits for input; a stop takes effect at the end of the pass in progress,
  // and at once while the loop waits without a port or at the pause gate.
  static constexpr double pass_wait = 0.01;

  // `wait` is the longest a pass waits: the product keeps pass_wait, tests lengthen it.
  SerialPortListener(SerialPortClient* parent, std::function<void(const Bytes&)> func, double wait = pass_wait);
  // Stops the loop and waits for the thread, if it still runs.
  ~SerialPortListener();
  SerialPortListener(const SerialPortListener&) = delete;
  SerialPortListener& operator=(const SerialPortListener&) = delete;

  // Runs the loop on a new thread; a listener runs once, and a stop before it has started stops nothing.
  void start();
  // While paused the loop waits before its next pass.
  void pause();
  void resume();
  // Wakes a paused loop and ends it before its next pass; the pass in progress may still deliver.
  void stop();
  // Waits until the thread has ended; on the listener's own thread it returns at once.
  void join();

 private:
  void run(std::stop_token token);
  // Waits while the pause gate is clear, or until stopped.
  void pass_gate(std::stop_token token);
  // Waits one pass, or less when stopped meanwhile.
  void idle(std::stop_token token);

  SerialPortClient* parent;  // not owned
  std::function<void(const Bytes&)> func;
  const double wait_;
  std::mutex gate_mutex_;
  std::condition_variable_any gate_opened_;
  std::atomic<bool> pause_gate_{true};
  std::jthread thread_;
};

}  // namespace qfu
