#include "gui/gui_thread.h"

#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace qfu {

struct GuiThread::Queue {
  std::mutex mutex;
  std::deque<std::function<void()>> changes;
  bool drain_queued = false;  // a drain event waits in Tcl's queue
};

namespace {

// Made and freed (by Tcl, with ckfree) on the GUI thread.
struct DrainEvent {
  Tcl_Event header;
  void* queue;
};

bool wanted(int flags) { return (flags & TCL_WINDOW_EVENTS) != 0; }  // not in "update idletasks"

void run_change(std::function<void()>& change) {
  try {
    change();
  } catch (const std::exception& e) {
    spdlog::error("change on the GUI thread failed: {}", e.what());
  } catch (...) {
    spdlog::error("change on the GUI thread failed");
  }
}


template <class Queue>
int drain(Tcl_Event* event, int flags) {
  if (!wanted(flags)) return 0;  // stays queued
  auto* queue = static_cast<Queue*>(reinterpret_cast<DrainEvent*>(event)->queue);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex);
    batch.swap(queue->changes);
    queue->drain_queued = false;
  }
  for (auto& change : batch) run_change(change);
  return 1;
}

template <class Queue>
void setup_source(ClientData data, int flags) {
  if (!wanted(flags)) return;
  auto* queue = static_cast<Queue*>(data);
  std::lock_guard lock(queue->mutex);
  if (queue->changes.empty()) return;
  Tcl_Time no_wait{0, 0};
  Tcl_SetMaxBlockTime(&no_wait);
}

template <class Queue>
void check_source(ClientData data, int flags) {
  if (!wanted(flags)) return;
  auto* queue = static_cast<Queue*>(data);
  {
    std::lock_guard lock(queue->mutex);
    if (queue->changes.empty() || queue->drain_queued) return;
    queue->drain_queued = true;
  }
  auto* event = reinterpret_cast<DrainEvent*>(ckalloc(sizeof(DrainEvent)));
  event->header.proc = drain<Queue>;
  event->header.nextPtr = nullptr;
  event->queue = queue;
  Tcl_QueueEvent(&event->header, TCL_QUEUE_TAIL);
}

}  // namespace

GuiThread::GuiThread() : gui_thread_(Tcl_GetCurrentThread()), queue_(std::make_unique<Queue>()) {
  Tcl_CreateEventSource(setup_source<Queue>, check_source<Queue>, queue_.get());
}

GuiThread::~GuiThread() {
  Tcl_DeleteEventSource(setup_source<Queue>, check_source<Queue>, queue_.get());
  Tcl_DeleteEvents(
      [](Tcl_Event* event, ClientData queue) -> int {
        return event->proc == drain<Queue> && reinterpret_cast<DrainEvent*>(event)->queue == queue;
      },
      queue_.get());
}

bool GuiThread::on_gui_thread() const { return Tcl_GetCurrentThread() == gui_thread_; }

void GuiThread::serve_until(const std::function<bool()>& done) {
  while (!done()) {
    if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void GuiThread::post(std::function<void()> change) {
  if (on_gui_thread()) {
    change();
    return;
  }
  queue(std::move(change));
}

void GuiThread::queue(std::function<void()> change) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->changes.push_back(std::move(change));
  }
  Tcl_ThreadAlert(gui_thread_);
}

}  // namespace qfu
