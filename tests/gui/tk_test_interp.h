#pragma once
// A Tcl/Tk interpreter made in-process on the test's main thread, which is then the GUI thread,
// with a bounded event pump for the tests of the window.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tcl.h>

#include "gui/gui_thread.h"
#include "gui/tcl_call.h"
#include "gui/tk_interpreter.h"

namespace qfu::test {

class TkInterpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    interp = create_tk_interpreter(nullptr);
    gui = std::make_unique<GuiThread>();
  }

  void TearDown() override {
    pump_until([] { return false; }, std::chrono::milliseconds(20));
    gui.reset();
    Tcl_DeleteInterp(interp);
  }

  std::string eval(const std::vector<std::string>& words) { return tcl_eval(interp, words); }

  // Runs pending events until done() holds; false when limit ran out first.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Runs every event that is already pending.
  void drain() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
  }

  // The text widget's content with its tags: "<info>☼</info> message\n".
  std::string styled(const std::string& text_widget) {
    std::string out;
    auto dump = tcl_split(eval({text_widget, "dump", "-text", "-tag", "1.0", "end-1c"}));
    for (std::size_t i = 0; i + 2 < dump.size(); i += 3) {
      const auto& key = dump[i];
      const auto& value = dump[i + 1];
      if (key == "tagon") out += "<" + value + ">";
      else if (key == "tagoff") out += "</" + value + ">";
      else if (key == "text") out += value;
    }
    return out;
  }

  Tcl_Interp* interp = nullptr;
  std::unique_ptr<GuiThread> gui;
};

}  // namespace qfu::test
