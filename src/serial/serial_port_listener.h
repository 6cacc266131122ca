#pragma once
// A background thread that keeps draining a client's port: on every pass it waits for input (at
// most pass_wait), asks how many bytes wait, reads that many at once and hands them to func. A
// quiet line, or a client without a port, costs a wake-up per pass_wait and nothing more. When the
// port or func fails, the client loses its port and the listener ends, reporting nothing.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/bytes.h"

namespace qfu {

class SerialPortClient;

class SerialPortListener {
 public:
  // The longest a pass waits for input; a stop takes effect at the end of the pass in progress.
  static constexpr double pass_wait = 0.01;

  SerialPortListener(SerialPortClient* parent, std::function<void(const Bytes&)> func);
  // Stops the loop and waits for the thread, if it still runs.
  ~SerialPortListener();
  SerialPortListener(const SerialPortListener&) = delete;
  SerialPortListener& operator=(const SerialPortListener&) = delete;

  // Runs the loop on a new thread; a listener runs once.
  void start();
  // While paused the loop waits before its next pass.
  void pause();
  void resume();
  // Wakes a paused loop and ends it before its next pass; the pass in progress may still deliver.
  void stop();
  // Waits until the thread has ended.
  void join();

 private:
  void run();
  // Waits while the pause gate is clear.
  void pass_gate();
  // Waits pass_wait, or less when stopped meanwhile.
  void idle();

  SerialPortClient* parent;  // not owned
  std::function<void(const Bytes&)> func;
  std::mutex gate_mutex_;
  std::condition_variable gate_opened_;
  std::atomic<bool> pause_gate_{true};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace qfu
