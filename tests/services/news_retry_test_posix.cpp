// The news connection tries again by itself: against the news-server program stopped and started
// again on its port, and against an address that answers no handshake; "Reconnect to remote" and
// the manager's end cut the wait short. The waits are shortened through the options.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/fake_port_lister.h"
#include "services/json.h"
#include "services/loopback_http_server.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/news_server_process.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::HostLine;
using Lines = std::vector<HostLine>;

const HostLine kConnected{"success", "Connecting remote end successfully!\n"};
const HostLine kReconnected{"success", "Reconnecting remote end successfully!\n"};
const HostLine kRetrying{"info", "Retrying to connect remote end by itself; press \"Reconnect to remote\" to try at once.\n"};
const HostLine kCannotConnect{"error", "Subthread error! Details: cannot connect remote server\n"};

class NewsRetry : public ::testing::Test {
 protected:
  void SetUp() override { folder = test::scratch_folder("qfu-news-retry-"); }
  void TearDown() override { fs::remove_all(folder); }

  void write_net_conf(const std::string& server) {
    std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server}}}}.dump();
  }
  // The news-server program serving one firmware version, on `port` ("0": a free one).
  std::unique_ptr<test::ServerProcess> serve(const std::string& version, const std::string& port) {
    std::ofstream(folder / "catalogue.json")
        << Json{{"news", Json::array()},
                {"firmwares", Json::array({{{"name", version}, {"tag", {"stable"}}, {"url", "http://127.0.0.1:1/f.zip"},
                                            {"details", Json::array()}}})}}
               .dump();
    return std::make_unique<test::ServerProcess>(
        std::vector<std::string>{"--host", "127.0.0.1", "--port", port, "--catalogue", (folder / "catalogue.json").string()});
  }
  bool shows(const std::string& version) {
    const std::vector<std::string> items{"[stable] " + version};
    return host.await([&](const auto& s) { return s.items == items; });
  }

  fs::path folder;
  test::RecordingHost host;
};

TEST_F(NewsRetry, AServerStartedAgainOnItsPortIsFoundWithoutAClick) {
  auto server = serve("Model_M_V1", "0");
  const std::string address = server->address();
  ASSERT_FALSE(address.empty());
  const std::string port = address.substr(address.rfind(':') + 1);
  write_net_conf(address);
  NetworkManager manager(host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                .round_interval = 20ms,
                                .retry_wait_first = 20ms,
                                .retry_wait_most = 80ms});
  manager.start_services(folder / "net.conf");
  ASSERT_TRUE(shows("Model_M_V1"));

  Lines expected{kConnected};
  for (int outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE("outage " + std::to_string(outage));
    server.reset();  // stopped by SIGTERM: the tool is told 1001 (going away) and closes
    expected.push_back(kRetrying);
    ASSERT_TRUE(host.await([&](const auto& s) { return s.panel == expected; })) << ::testing::PrintToString(host.state().panel);
    // Several attempts fail meanwhile (80 ms apart at most), saying nothing more; the list stays.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(host.state().panel, expected);
    EXPECT_TRUE(shows("Model_M_V" + std::to_string(outage)));

    // Back on the same port with a new version: the connection and the catalogue refresh come
    // back by themselves.
    const std::string version = "Model_M_V" + std::to_string(outage + 1);
    server = serve(version, port);
    ASSERT_EQ(server->address(), address);
    EXPECT_TRUE(shows(version));
    expected.push_back(kReconnected);
    EXPECT_TRUE(host.await([&](const auto& s) { return s.panel == expected; })) << ::testing::PrintToString(host.state().panel);
  }
}

TEST_F(NewsRetry, AFailedConnectSaysOnlyItsFailureOnceAndTriesAgainQuietly) {
  test::LoopbackHttpServer no_handshake(test::LoopbackHttpServer::fixed(400, ""));
  write_net_conf(no_handshake.url("/").substr(std::string("http://").size()));
  NetworkManager manager(host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                .round_interval = 20ms,
                                .retry_wait_first = 10ms,
                                .retry_wait_most = 40ms});
  manager.start_services(folder / "net.conf");
  ASSERT_TRUE(test::eventually([&] { return no_handshake.connections() >= 6; }));
  const Lines outage{kCannotConnect, kRetrying};
  ASSERT_TRUE(host.await([&](const auto& s) { return s.panel.size() >= outage.size(); }));
  EXPECT_EQ(host.state().panel, outage);

  // A click is an attempt of its own: its failure is said again, and so is the retrying.
  manager.reconnect_to_remote();
  const Lines twice{kCannotConnect, kRetrying, kCannotConnect, kRetrying};
  ASSERT_TRUE(host.await([&](const auto& s) { return s.panel.size() >= twice.size(); }));
  const int attempts = no_handshake.connections();
  ASSERT_TRUE(test::eventually([&] { return no_handshake.connections() >= attempts + 3; }));
  EXPECT_EQ(host.state().panel, twice);
  EXPECT_TRUE(host.state().items.empty());
}

TEST_F(NewsRetry, AClickTriesAtOnceAndTheEndStopsTheWait) {
  test::LoopbackHttpServer no_handshake(test::LoopbackHttpServer::fixed(400, ""));
  write_net_conf(no_handshake.url("/").substr(std::string("http://").size()));
  auto manager = std::make_unique<NetworkManager>(host, NetworkManagerOptions{.port_lister = std::make_shared<test::FakePortLister>(),
                                                                              .round_interval = 20ms,
                                                                              .shutdown_wait_bound = 30s,
                                                                              .retry_wait_first = std::chrono::hours(1),
                                                                              .retry_wait_most = std::chrono::hours(1)});
  test::NetworkManagerProbe probe(*manager);
  manager->start_services(folder / "net.conf");
  ASSERT_TRUE(host.await([&](const auto& s) { return s.panel == Lines{kCannotConnect, kRetrying}; }))
      << ::testing::PrintToString(host.state().panel);
  EXPECT_EQ(no_handshake.connections(), 1);

  // The wait is an hour; the click does not wait for it, and the thread that waited ends.
  const auto replaced = probe.news_thread();
  manager->reconnect_to_remote();
  ASSERT_TRUE(test::eventually([&] { return no_handshake.connections() == 2; }));
  EXPECT_TRUE(test::eventually([&] { return !replaced->is_run(); }));
  ASSERT_TRUE(host.await([&](const auto& s) { return s.panel.size() == 4; }));
  const auto waiting = probe.news_thread();
  ASSERT_TRUE(test::eventually([&] { return waiting->is_run(); }));

  // The end wakes the waiting thread at once, rather than leaving it to the shutdown bound.
  const auto began = std::chrono::steady_clock::now();
  manager.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
  EXPECT_TRUE(test::eventually([&] { return !waiting->is_run(); }, 5s));
}

}  // namespace
}  // namespace qfu
