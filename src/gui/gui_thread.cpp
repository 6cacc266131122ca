#include "gui/gui_thread.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include <spdlog/spdlog.h>

namespace qfu {
namespace {

// Tcl frees the event record itself (ckfree) once the handler has returned 1.
struct HandOverEvent {
  Tcl_Event header;
  std::function<void()>* change;
};

int run_hand_over(Tcl_Event* event, int flags) {
  if (!(flags & TCL_WINDOW_EVENTS)) return 0;  // not now (e.g. "update idletasks"); stays queued
  std::unique_ptr<std::function<void()>> change(reinterpret_cast<HandOverEvent*>(event)->change);
  try {
    (*change)();
  } catch (const std::exception& e) {
    spdlog::error("change on the GUI thread failed: {}", e.what());
  } catch (...) {
    spdlog::error("change on the GUI thread failed");
  }
  return 1;
}

}  // namespace

GuiThread::GuiThread() : gui_thread_(Tcl_GetCurrentThread()) {}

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
  auto* event = reinterpret_cast<HandOverEvent*>(ckalloc(sizeof(HandOverEvent)));
  event->header.proc = run_hand_over;
  event->header.nextPtr = nullptr;
  event->change = new std::function<void()>(std::move(change));
  Tcl_ThreadQueueEvent(gui_thread_, &event->header, TCL_QUEUE_TAIL);
  Tcl_ThreadAlert(gui_thread_);
}

}  // namespace qfu
