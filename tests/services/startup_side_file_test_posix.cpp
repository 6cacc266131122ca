// net.conf that is no small regular file (a FIFO, an endless device, a huge or over-long file, a
// folder) is a broken network profile at the window's start-up, in bounded time and memory; one of
// exactly the limit is read.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "services/fake_port_lister.h"
#include "services/network_manager.h"
#include "services/recording_host.h"
#include "support/side_file_cases.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::HostLine;

TEST(StartupSideFile, NetConfThatIsNoSmallRegularFileIsABrokenProfile) {
  const HostLine broken{"error", "Network manager setup failed! Details: broken network profile\n"};
  const HostLine no_configuration{"error", "Subthread error! Details: no configuration file\n"};
  for (const auto& c : test::side_file_cases(R"({"news": null})")) {
    SCOPED_TRACE(c.name);
    const auto folder = test::scratch_folder("qfu-net-conf-");
    c.make(folder / "net.conf");
    test::RecordingHost host;
    {
      NetworkManager manager(host, {.port_lister = std::make_shared<test::FakePortLister>(std::vector<std::string>{"/dev/ttyA"}),
                                    .round_interval = 10ms});
      test::bounded_call([&] { manager.start_services(folder / "net.conf"); });
      if (c.good) {
        EXPECT_TRUE(host.await_panel(no_configuration));
      } else {
        EXPECT_EQ(host.state().panel, std::vector<HostLine>{broken});
      }
      // The port watcher runs whatever net.conf holds.
      EXPECT_TRUE(host.await([](const auto& s) { return s.port_item == "/dev/ttyA"; }));
    }
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace qfu
