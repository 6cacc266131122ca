// The catalogue against a news server that sends what it should not: too deep, wrong types,
// a notice too long, a closing handshake never answered; and the way out through
// "Reconnect to remote".

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/catalogue_text.h"
#include "services/fake_port_lister.h"
#include "services/loopback_news_server.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::HostLine;

std::string news_message(const Json& content) { return Json{{"type", "news"}, {"content", content}}.dump(); }
std::string firmwares_message(const Json& content) { return Json{{"type", "firmwares"}, {"content", content}}.dump(); }

const Json kFirmware = {{"name", "Model_M_V2"}, {"tag", {"stable"}}, {"url", "http://127.0.0.1:1/M.zip"}, {"details", Json::array()}};
const HostLine kRoundFailed{"error", "Subthread error! Details: cannot send news getting request\n"};
const HostLine kReconnected{"success", "Reconnecting remote end successfully!\n"};

class CatalogueRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    server.set_news_message(news_message(Json::array({{{"type", "info"}, {"message", "hello"}}})));
    server.set_firmwares_message(firmwares_message(Json::array({kFirmware})));
    folder = std::filesystem::temp_directory_path() / ("qfu_recovery_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server.server()}}}}.dump();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void start() { manager.start_services(folder / "net.conf"); }
  bool connected() const {
    auto ws = probe.news_ws();
    return ws && ws->is_connected();
  }
  // Waits until `n` more rounds have asked the server.
  bool rounds(int n) {
    const int seen = server.requests();
    return test::eventually([&] { return server.requests() >= seen + 2 * n; });
  }

  test::LoopbackNewsServer server;
  std::filesystem::path folder;
  test::RecordingHost host;
  NetworkManager manager{host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                .round_interval = 10ms,
                                .reconnect_wait_bound = 500ms}};
  test::NetworkManagerProbe probe{manager};
};

TEST_F(CatalogueRecovery, ACatalogueNestedTooDeepIsRefusedAndTheRoundsGoOn) {
  const std::string deep(1000000, '[');
  server.set_news_message(R"({"type": "news", "content": )" + deep + std::string(deep.size(), ']') + "}");
  server.set_firmwares_message(R"({"type": "firmwares", "content": [{"name": )" + deep + std::string(deep.size(), ']') + "}]}");
  start();
  ASSERT_TRUE(test::eventually([&] { return connected(); }));
  ASSERT_TRUE(rounds(3));
  EXPECT_EQ(host.state().board_clears, 0);
  EXPECT_TRUE(host.state().items.empty());
  // The connection stays, and a sound catalogue is shown once it comes.
  server.set_firmwares_message(firmwares_message(Json::array({kFirmware})));
  EXPECT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{"[stable] Model_M_V2"}; }));
  const std::vector<HostLine> only_start{{"success", "Connecting remote end successfully!\n"}};
  EXPECT_TRUE(host.await([&](const auto& s) { return s.panel == only_start; }));
}

TEST_F(CatalogueRecovery, ALongNoticeIsShownCutAndTheBoardIsNotRewrittenWhileUnchanged) {
  const std::string line(1024 * 1024, 'n');
  server.set_news_message(news_message(Json::array({{{"type", "featureOrFixed"}, {"message", line}}})));
  start();
  const std::vector<HostLine> board{{"solved", notice_text(line) + "\n"}};
  ASSERT_TRUE(host.await([&](const auto& s) { return s.board == board; }));
  EXPECT_EQ(notice_text(line), std::string(kNoticeLimit, 'n') + "\u2026");
  const int clears = host.state().board_clears;
  ASSERT_TRUE(rounds(5));
  EXPECT_EQ(host.state().board_clears, clears);
  // A changed list is shown.
  server.set_news_message(news_message(Json::array({{{"type", "info"}, {"message", "changed"}}})));
  EXPECT_TRUE(host.await([](const auto& s) { return s.board == std::vector<HostLine>{{"info", "changed\n"}}; }));
  EXPECT_EQ(host.state().board_clears, clears + 1);
}

TEST_F(CatalogueRecovery, AWrongTypedEntryEndsTheRefreshAndReconnectRevivesIt) {
  // The wrong entry comes with a later round: one that had already arrived when start-up ran its
  // first round would fail start-up itself.
  start();
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{"[stable] Model_M_V2"}; }));
  Json wrong = kFirmware;
  wrong["name"] = 5;
  server.set_firmwares_message(firmwares_message(Json::array({wrong})));
  ASSERT_TRUE(host.await_panel(kRoundFailed));
  const auto ended = probe.news_getting_thread();
  EXPECT_FALSE(test::eventually([&] { return probe.news_getting_thread() != ended; }, 100ms));

  // The server mends its catalogue; "Reconnect to remote" brings the refresh back.
  server.set_firmwares_message(firmwares_message(Json::array({kFirmware})));
  manager.reconnect_to_remote();
  ASSERT_TRUE(host.await_panel(kReconnected));
  EXPECT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{"[stable] Model_M_V2"}; }));
  EXPECT_NE(probe.news_getting_thread(), ended);
  std::vector<HostLine> errors;
  for (const auto& l : host.state().panel)
    if (l.level == "error") errors.push_back(l);
  EXPECT_EQ(errors, std::vector<HostLine>{kRoundFailed});
}

// "Reconnect to remote" reads net.conf again: a broken or missing one is said as at start-up and
// leaves the connection as it is; a changed address is the new connection's.
TEST_F(CatalogueRecovery, ReconnectReadsNetConfAgain) {
  start();
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{"[stable] Model_M_V2"}; }));
  const auto client = probe.news_ws();
  const HostLine broken{"error", "Network manager setup failed! Details: broken network profile\n"};
  const HostLine missing{"error", "No news server is configured: write its address into " + (folder / "net.conf").string() + "\n"};
  std::ofstream(folder / "net.conf") << "{\"news\": ";
  manager.reconnect_to_remote();
  ASSERT_TRUE(host.await_panel(broken));
  std::filesystem::remove(folder / "net.conf");
  manager.reconnect_to_remote();
  ASSERT_TRUE(host.await_panel(missing));
  EXPECT_EQ(probe.news_ws(), client);
  EXPECT_TRUE(client->is_connected());
  EXPECT_EQ(probe.news_generation(), 1u) << "a news thread was started";
  EXPECT_EQ(server.sessions(), 1);

  test::LoopbackNewsServer other;
  Json moved = kFirmware;
  moved["name"] = "Model_M_V3";
  other.set_firmwares_message(firmwares_message(Json::array({moved})));
  std::ofstream(folder / "net.conf") << Json{{"news", {{"server", other.server()}}}}.dump();
  manager.reconnect_to_remote();
  EXPECT_TRUE(host.await([](const auto& s) { return s.items == std::vector<std::string>{"[stable] Model_M_V3"}; }));
  EXPECT_EQ(other.sessions(), 1);
  EXPECT_FALSE(client->is_connected());
  const std::vector<HostLine> panel{{"success", "Connecting remote end successfully!\n"}, broken, missing, kReconnected};
  EXPECT_TRUE(host.await([&](const auto& s) { return s.panel == panel; })) << ::testing::PrintToString(host.state().panel);
}

// "Reconnect to remote" while the refresh runs starts no second refresh beside it: after the
// clicks the round that waits is still the one that waited before them, and it still waits; a
// click that started a round of its own would leave one more refresh for each click. The rounds
// are an hour apart here, so that no round replaces the waiting one meanwhile.
TEST_F(CatalogueRecovery, ReconnectWhileTheRefreshRunsLeavesItTheOnlyOne) {
  test::RecordingHost slow_host;
  NetworkManager slow{slow_host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                  .round_interval = std::chrono::hours(1),
                                  .reconnect_wait_bound = 500ms}};
  test::NetworkManagerProbe slow_probe{slow};
  slow.start_services(folder / "net.conf");
  ASSERT_TRUE(slow_host.await_panel({"success", "Connecting remote end successfully!\n"}));
  const auto waiting = slow_probe.news_getting_thread();
  ASSERT_TRUE(waiting);
  ASSERT_FALSE(waiting->finished());

  for (int click = 1; click <= 3; ++click) {
    slow.reconnect_to_remote();
    ASSERT_TRUE(slow_host.await([&](const auto& s) { return std::count(s.panel.begin(), s.panel.end(), kReconnected) == click; }));
  }
  EXPECT_EQ(slow_probe.news_getting_thread(), waiting);
  EXPECT_FALSE(waiting->finished());
}

TEST_F(CatalogueRecovery, ReconnectReturnsAtOnceAndSaysSoOnceTheNewThreadRuns) {
  start();
  ASSERT_TRUE(test::eventually([&] { return connected(); }));
  const auto old_thread = probe.news_thread();
  server.set_deaf(true);  // the closing handshake is never answered
  ASSERT_TRUE(test::eventually([&] { return server.deaf_sessions() == 1; }));

  const auto began = std::chrono::steady_clock::now();
  manager.reconnect_to_remote();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 250ms) << "the caller never waits for the old connection";
  EXPECT_FALSE(host.await_panel(kReconnected, 300ms)) << "said before the old connection was given up";
  ASSERT_TRUE(host.await_panel(kReconnected));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 500ms);
  EXPECT_NE(probe.news_thread(), old_thread);
  EXPECT_TRUE(test::eventually([&] { return !old_thread->is_run(); }));

  // Clicks in a row are carried out one after the other; a connection that a later click
  // replaces before it is made says nothing, the last one says so once.
  server.set_deaf(false);
  ASSERT_TRUE(test::eventually([&] { return connected(); }));
  manager.reconnect_to_remote();
  manager.reconnect_to_remote();
  ASSERT_TRUE(test::eventually([&] { return probe.news_generation() == 4; }));  // start-up and three clicks
  EXPECT_TRUE(host.await([](const auto& s) { return std::count(s.panel.begin(), s.panel.end(), kReconnected) >= 2; }));
  EXPECT_TRUE(test::eventually([&] { return connected(); }));
}

// "Reconnect to remote" while the refresh runs leaves it one loop: a round at most every interval,
// however often it is pressed.
TEST_F(CatalogueRecovery, ReconnectWhileTheRefreshRunsLeavesOneRefreshLoop) {
  constexpr auto interval = 100ms;
  test::RecordingHost slow_host;
  NetworkManager slow{slow_host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                  .round_interval = interval,
                                  .reconnect_wait_bound = 500ms}};
  test::NetworkManagerProbe slow_probe{slow};
  slow.start_services(folder / "net.conf");
  ASSERT_TRUE(rounds(2));
  for (int click = 0; click < 5; ++click) slow.reconnect_to_remote();
  ASSERT_TRUE(test::eventually([&] { return slow_probe.news_generation() == 6; }));  // start-up and five clicks
  ASSERT_TRUE(test::eventually([&] { return slow_probe.news_ws() && slow_probe.news_ws()->is_connected(); }));
  ASSERT_TRUE(rounds(2)) << "the refresh goes on";
  // One loop asks twice a round; a round that began before the window may end in it.
  constexpr auto window = 1s;
  const int before = server.requests();
  std::this_thread::sleep_for(window);
  const int asked = server.requests() - before;
  EXPECT_LE(asked, 2 * (window / interval + 2)) << "more than one refresh loop";
}

}  // namespace
}  // namespace qfu
