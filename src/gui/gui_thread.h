#pragma once
// The hand-over to the GUI thread. The interpreter and its widgets belong to the thread that
// runs the event loop; every other thread reaches them only through this object:
//  - post(change) queues a change and returns at once;
//  - call(f) queues f, waits until the GUI thread has run it and returns its result (a failure
//    thrown by f on the GUI thread is thrown again in the caller).
// Both run f at once when called on the GUI thread itself, so the GUI thread never waits for
// itself. The hand-overs of one thread run in the order it made them (one FIFO queue); a call
// made while the GUI thread is busy waits until the event loop gets to it.
//
// The queue is our own: another thread only appends to it and alerts the GUI thread, and the
// event record that Tcl needs is made on the GUI thread. A thread that allocated through Tcl
// would get a memory cache of Tcl's that outlives it, and the services start a new thread for
// every round.

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include <tcl.h>

namespace qfu {

class GuiThread {
 public:
  // Must be made on the GUI thread, the thread that owns the interpreter.
  GuiThread();
  ~GuiThread();
  GuiThread(const GuiThread&) = delete;
  GuiThread& operator=(const GuiThread&) = delete;

  bool on_gui_thread() const;

  // On the GUI thread only: serves events, hand-overs included, until done() holds; for code
  // that must wait for another thread which may itself be waiting for a hand-over.
  void serve_until(const std::function<bool()>& done);

  void post(std::function<void()> change);

  template <class F>
  std::invoke_result_t<F&> call(F&& f) {
    using R = std::invoke_result_t<F&>;
    if (on_gui_thread()) return f();
    std::packaged_task<R()> task(std::forward<F>(f));
    std::future<R> result = task.get_future();
    queue([&task] { task(); });
    return result.get();
  }

 private:
  struct Queue;
  void queue(std::function<void()> change);

  Tcl_ThreadId gui_thread_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace qfu
