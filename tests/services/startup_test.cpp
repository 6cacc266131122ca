// The start-up block: net.conf cases, the messages, and which services keep running.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/fake_port_lister.h"
#include "services/loopback_http_server.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::HostLine;

// A loopback port that nothing listens on.
std::string refused_address() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
}

struct StartupCase {
  const char* name;
  std::optional<std::string> net_conf;  // nothing: no file
  std::vector<HostLine> at_once;        // printed by start_services itself (a missing file: its line)
  std::optional<HostLine> later;        // printed afterwards through the failure queue
  bool news_started;
  bool retried;  // the news thread tries again by itself
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

const HostLine kBroken{"error", "Network manager setup failed! Details: broken network profile\n"};
const HostLine kCannotConnect{"error", "Subthread error! Details: cannot connect remote server\n"};
const HostLine kNoConfiguration{"error", "Subthread error! Details: no configuration file\n"};
const HostLine kRetrying{"info",
                         "Retrying to connect remote end by itself; press \"Reconnect to remote\" to try at once.\n"};

std::vector<StartupCase> startup_cases() {
  return {
      {"Missing", std::nullopt, {}, std::nullopt, false, false},
      {"NotJson", "{\"news\": ", {kBroken}, std::nullopt, false, false},
      {"JsonList", "[{\"news\": {\"server\": \"127.0.0.1:1\"}}]", {kBroken}, std::nullopt, false, false},
      {"NoNews", "{\"other\": {\"server\": \"127.0.0.1:1\"}}", {kBroken}, std::nullopt, false, false},
      // Settings that name no server are not tried again: nothing changes until they are mended.
      {"NewsNull", "{\"news\": null}", {}, kNoConfiguration, true, false},
      {"NewsWithoutServer", "{\"news\": {\"host\": \"x\"}}", {}, kCannotConnect, true, false},
      // A server that cannot be reached is.
      {"ServerRefuses", "{\"news\": {\"server\": \"" + refused_address() + "\"}}", {}, kCannotConnect, true, true},
      // A million levels deep is refused before anything walks it.
      {"TooDeep", "{\"news\": {\"server\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}}",
       {kBroken}, std::nullopt, false, false},
      // Notepad's byte order mark.
      {"ByteOrderMark", "\xEF\xBB\xBF{\"news\": null}", {}, kNoConfiguration, true, false},
      {"ServerNotText", "{\"news\": {\"server\": 8765}}", {}, kCannotConnect, true, false},
  };
}

class StartupTest : public ::testing::TestWithParam<StartupCase> {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() /
             ("qfu_startup_" + std::string(GetParam().name) + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / "net.conf");
    if (GetParam().net_conf) std::ofstream(folder / "net.conf") << *GetParam().net_conf;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder;
  test::RecordingHost host;
  std::shared_ptr<test::FakePortLister> lister = std::make_shared<test::FakePortLister>(std::vector<std::string>{"/dev/ttyA"});
};

TEST_P(StartupTest, PrintsItsMessagesAndKeepsThePortWatcher) {
  const StartupCase& c = GetParam();
  // Retries an hour apart: a thread that tries again waits, one that does not has ended.
  NetworkManager manager(host, {.port_lister = lister, .round_interval = 10ms, .retry_wait_first = std::chrono::hours(1)});
  test::NetworkManagerProbe probe(manager);
  manager.start_services(folder / "net.conf");

  std::vector<HostLine> at_once = c.at_once;
  if (!c.net_conf)
    at_once = {{"error", "No news server is configured: write its address into " + (folder / "net.conf").string() + "\n"}};
  // start_services printed its own lines before it returned.
  for (const HostLine& line : at_once) {
    EXPECT_TRUE(host.await_panel(line, 0ms)) << line.msg;
  }
  // The watcher goes on even when net.conf is broken: its second round selects the port.
  ASSERT_TRUE(host.await([](const auto& s) { return s.port_item == "/dev/ttyA"; }));
  if (!c.later) {
    EXPECT_EQ(host.state().panel, at_once);
  }

  EXPECT_EQ(probe.news_thread() != nullptr, c.news_started);
  EXPECT_EQ(probe.news_getting_thread() != nullptr, c.news_started);
  if (c.later) {
    std::vector<HostLine> expected = at_once;
    expected.push_back(*c.later);
    if (c.retried) expected.push_back(kRetrying);
    ASSERT_TRUE(host.await([&](const auto& s) { return s.panel.size() >= expected.size(); }));
    if (c.retried) {
      EXPECT_TRUE(probe.news_thread()->is_run()) << "waits to try again";
    } else {
      ASSERT_TRUE(test::eventually([&] { return !probe.news_thread()->is_run(); })) << "tries again";
    }
    EXPECT_EQ(host.state().panel, expected);
    // The refresh goes on (it finds no connection) after the news thread failed.
    const auto before = probe.news_getting_thread();
    EXPECT_TRUE(test::eventually([&] { return probe.news_getting_thread() != before; }));
  }
  EXPECT_TRUE(host.state().board.empty());
  EXPECT_TRUE(host.state().items.empty());
}

INSTANTIATE_TEST_SUITE_P(NetConf, StartupTest, ::testing::ValuesIn(startup_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StartupServerTextTest, AServerTextWithALineEndNeverReachesTheWire) {
  test::LoopbackHttpServer listening(test::LoopbackHttpServer::fixed(400, ""));
  const std::string address = listening.url("/feed").substr(std::string("http://").size());
  for (const std::string& server : std::vector<std::string>{address + "\r\nX-Injected: 1", address + " HTTP/1.1", "127.0.0.1\n:1/"}) {
    auto folder = std::filesystem::temp_directory_path() / ("qfu_startup_crlf_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server}}}}.dump();
    test::RecordingHost host;
    NetworkManager manager(host, {.port_lister = std::make_shared<test::FakePortLister>(), .round_interval = 10ms});
    manager.start_services(folder / "net.conf");
    EXPECT_TRUE(host.await_panel({"error", "Subthread error! Details: cannot connect remote server\n"})) << server;
    std::filesystem::remove_all(folder);
  }
  EXPECT_EQ(listening.connections(), 0);
}

TEST(StartupFirstRoundTest, LeavesTheSelectorAtEmpty) {
  test::RecordingHost host;
  auto lister = std::make_shared<test::FakePortLister>(std::vector<std::string>{"/dev/ttyA", "/dev/ttyB"});
  // A long gap: only the first round runs while the test looks.
  NetworkManager manager(host, {.port_lister = lister, .round_interval = std::chrono::hours(1)});
  test::NetworkManagerProbe probe(manager);
  probe.detect_serial_port();
  const auto s = host.state();
  EXPECT_EQ(s.serial_list, (std::vector<std::string>{"/dev/ttyA", "/dev/ttyB"}));
  EXPECT_EQ(probe.temp_serial_list(), s.serial_list);
  EXPECT_EQ(s.calls, std::vector<std::string>{"set_serial_list"});
  EXPECT_EQ(s.port_values, std::vector<std::string>{"Empty"});
  EXPECT_EQ(s.port_item, "Empty");
  EXPECT_FALSE(probe.first_time_to_handle_serial_port());
}

TEST(StartupFirstRoundTest, AFailingFirstWatcherRoundSkipsTheRefresh) {
  test::RecordingHost host;
  auto lister = std::make_shared<test::FakePortLister>();
  lister->fail_with("cannot list serial ports");
  auto folder = std::filesystem::temp_directory_path() / ("qfu_startup_fail_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "net.conf") << "{\"news\": null}";
  NetworkManager manager(host, {.port_lister = lister, .round_interval = 10ms});
  test::NetworkManagerProbe probe(manager);
  manager.start_services(folder / "net.conf");
  const HostLine setup_failed{"error", "Network manager setup failed! Details: cannot list serial ports\n"};
  const HostLine news_failed{"error", "Subthread error! Details: no configuration file\n"};
  // start_services printed its line before it returned; the news thread, started before the
  // watcher's round, reports through the failure queue at its own time, before or after it.
  EXPECT_TRUE(host.await_panel(setup_failed, 0ms));
  ASSERT_TRUE(host.await_panel(news_failed));
  EXPECT_THAT(host.state().panel, ::testing::UnorderedElementsAre(setup_failed, news_failed));
  EXPECT_EQ(probe.news_getting_thread(), nullptr);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace qfu
