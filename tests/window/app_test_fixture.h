#pragma once
// The Application made in-process on the test's main thread (the GUI thread), with the system's
// tkdnd loaded as the program's start-up would load it.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "window/application.h"
#include "gui/tk_test_interp.h"
#include "services/fake_port_lister.h"
#include "support/test_helpers.h"

namespace qfu::test {

class AppTest : public TkInterpTest {
 protected:
  void SetUp() override {
    TkInterpTest::SetUp();
    eval({"package", "require", "tkdnd"});
    folder = test::scratch_folder("qfu-app-");
    std::filesystem::copy_file(std::filesystem::path(QFU_APP_DIR) / "default.conf", folder / "default.conf");
  }
  void TearDown() override {
    drain();
    app.reset();
    TkInterpTest::TearDown();
    std::filesystem::remove_all(folder);
  }
  Application& make_app(ApplicationOptions options = {}) {
    // A program folder of the test's own (no net.conf: the news set-up fails, the port watcher
    // runs) and a port lister that the test sets.
    if (options.program_folder.empty()) options.program_folder = folder;
    if (!options.network.port_lister) options.network.port_lister = ports;
    options.network.round_interval = std::chrono::milliseconds(50);
    app = std::make_unique<Application>(interp, ".", std::move(options));
    drain();
    return *app;
  }
  std::string info_text() { return eval({app->info_text, "get", "1.0", "end-1c"}); }

  std::filesystem::path folder;
  std::shared_ptr<FakePortLister> ports = std::make_shared<FakePortLister>();
  std::unique_ptr<Application> app;
};

}  // namespace qfu::test
