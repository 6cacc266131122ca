#pragma once
// The Application made in-process on the test's main thread (the GUI thread), with the system's
// tkdnd loaded as the program's start-up would load it.

#include <memory>
#include <string>

#include "app/application.h"
#include "gui/tk_test_interp.h"

namespace qfu::test {

class AppTest : public TkInterpTest {
 protected:
  void SetUp() override {
    TkInterpTest::SetUp();
    eval({"package", "require", "tkdnd"});
  }
  void TearDown() override {
    drain();
    app.reset();
    TkInterpTest::TearDown();
  }
  Application& make_app(ApplicationOptions options = {}) {
    if (options.program_folder.empty()) options.program_folder = QFU_APP_DIR;
    app = std::make_unique<Application>(interp, ".", std::move(options));
    drain();
    return *app;
  }
  std::string info_text() { return eval({app->info_text, "get", "1.0", "end-1c"}); }

  std::unique_ptr<Application> app;
};

}  // namespace qfu::test
