// The news connection and the catalogue refresh, end to end against the news server tool.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "news_server.h"
#include "services/fake_port_lister.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using test::HostLine;
using Items = std::vector<std::string>;

Json catalogue_with(Json news, Json firmwares) { return Json{{"news", std::move(news)}, {"firmwares", std::move(firmwares)}}; }

const Json kNews = Json::parse(R"([
  {"type": "info", "message": "Welcome"},
  {"type": "warning", "message": "not shown"},
  {"type": "featureOrFixed", "message": "Fixed the lost layer"}])");
const Json kFirmwares = Json::parse(R"([
  {"name": "Model_S_V2", "tag": ["stable", "mainboard"], "url": "{base}/S.zip", "details": []},
  {"name": "Model_M_V3", "tag": ["beta"], "url": "{base}/M.zip", "details": []}])");
const std::vector<HostLine> kBoard{{"info", "Welcome\n"}, {"solved", "Fixed the lost layer\n"}};
const Items kItems{"[stable][mainboard] Model_S_V2", "[beta] Model_M_V3"};
const HostLine kConnected{"success", "Connecting remote end successfully!\n"};
const HostLine kRetrying{"info", "Retrying to connect remote end by itself; press \"Reconnect to remote\" to try at once.\n"};
const HostLine kRoundFailed{"error", "Subthread error! Details: cannot send news getting request\n"};

class NewsCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    folder = std::filesystem::temp_directory_path() / ("qfu_news_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server.ws_server()}}}}.dump();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  void start() {
    manager.start_services(folder / "net.conf");
    ASSERT_TRUE(host.await([](const auto& s) { return !s.panel.empty(); }));
    ASSERT_EQ(host.state().panel.at(0), kConnected);
  }
  bool connected() const {
    auto ws = probe.news_ws();
    return ws && ws->is_connected();
  }
  // Waits until `n` more rounds have asked the server (and one more has shown what they had).
  bool rounds(int n) {
    const auto seen = server.request_count();
    return test::eventually([&] { return server.request_count() >= seen + 2 * n + 2; });
  }
  std::vector<HostLine> errors() const {
    std::vector<HostLine> out;
    for (const auto& l : host.state().panel)
      if (l.level == "error") out.push_back(l);
    return out;
  }

  NewsServer server{{.catalogue = catalogue_with(kNews, kFirmwares), .archives = {}}};
  std::filesystem::path folder;
  test::RecordingHost host;
  // A connection that drops waits an hour to be tried again: here only the tests' own steps
  // make connections.
  NetworkManager manager{host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                .round_interval = 10ms,
                                .reconnect_wait_bound = 300ms,
                                .retry_wait_first = std::chrono::hours(1)}};
  test::NetworkManagerProbe probe{manager};
};

TEST_F(NewsCatalogueTest, BothListsAreShownAndAnEqualListLeavesTheListBoxAlone) {
  start();
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == kItems && s.board == kBoard; }));
  Json served = kFirmwares;
  served[0]["url"] = server.base_url() + "/S.zip";
  served[1]["url"] = server.base_url() + "/M.zip";
  EXPECT_EQ(host.state().firmware_list->value(), served);
  EXPECT_EQ(*host.state().news_list, kNews);
  EXPECT_EQ(server.offered_protocols().at(0), "http-only, chat");
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0], "getNews");
  EXPECT_EQ(requests[1], "getFirmwares");

  // The same lists again and again: neither the board nor the list box is written anew, and
  // the details stay.
  host.show_details("details of the selection");
  const int rebuilds = host.state().item_rebuilds;
  const int clears = host.state().board_clears;
  ASSERT_TRUE(rounds(3));
  EXPECT_EQ(host.state().item_rebuilds, rebuilds);
  EXPECT_EQ(host.state().board_clears, clears);
  EXPECT_EQ(host.state().board, kBoard);
  EXPECT_EQ(host.state().details, "details of the selection");

  // A changed list: rebuilt in the new order, details cleared.
  Json changed = Json::array({kFirmwares[1], kFirmwares[0]});
  server.set_catalogue(catalogue_with(Json::array(), changed));
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == Items{kItems[1], kItems[0]}; }));
  EXPECT_EQ(host.state().details, "");
  EXPECT_EQ(host.state().item_rebuilds, rebuilds + 1);
  // An empty news list clears the board.
  EXPECT_TRUE(host.await([](const auto& s) { return s.board.empty() && s.board_clears > 0; }));

  // An empty list: list box and details cleared, the shown list is the empty list.
  host.show_details("details again");
  server.set_catalogue(catalogue_with(Json::array(), Json::array()));
  EXPECT_TRUE(host.await([](const auto& s) {
    return s.items.empty() && s.firmware_list && s.firmware_list->value() == Json::array() && s.details.empty();
  }));
  EXPECT_TRUE(errors().empty());
}

// A list that arrives changed is shown at once, not by the next round (here an hour away), and
// the list box gets all its items in one hand-over.
TEST_F(NewsCatalogueTest, AChangedListIsShownWhenItArrivesInOneHandOver) {
  test::RecordingHost slow_host;
  NetworkManager slow{slow_host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                  .round_interval = std::chrono::hours(1),
                                  .reconnect_wait_bound = 300ms}};
  slow.start_services(folder / "net.conf");
  test::NetworkManagerProbe slow_probe(slow);
  ASSERT_TRUE(test::eventually([&] { return slow_probe.news_ws() && slow_probe.news_ws()->is_connected(); }));
  server.push();
  ASSERT_TRUE(slow_host.await([](const auto& s) { return s.items == kItems && s.board == kBoard; }));

  Json changed = Json::array({kFirmwares[1], kFirmwares[0], kFirmwares[1]});
  server.set_catalogue(catalogue_with(kNews, changed));
  server.push();
  ASSERT_TRUE(slow_host.await([](const auto& s) { return s.items == Items{kItems[1], kItems[0], kItems[1]}; }));
  const auto calls = slow_host.state().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "append_firmware_items"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "append_firmware_item"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "clear_news_board"), 1);  // the news did not change
}

TEST_F(NewsCatalogueTest, ANewsEntryWithoutTypeEndsTheRefresh) {
  // The broken entry comes with a later round: one that had already arrived when start-up ran its
  // first round would fail start-up itself.
  start();
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == kItems; }));
  server.set_catalogue(catalogue_with(Json::parse(R"([{"type": "info", "message": "first"}, {"message": "no type"},
                                                       {"type": "info", "message": "never"}])"),
                                      kFirmwares));
  const HostLine failed = kRoundFailed;
  ASSERT_TRUE(host.await_panel(failed));
  EXPECT_EQ(host.state().board, (std::vector<HostLine>{{"info", "first\n"}}));
  EXPECT_EQ(host.state().items, kItems);  // the round ended before the firmware list, which stays as shown
  // No further round: no new timer, nothing more shown.
  const auto last_timer = probe.news_getting_thread();
  const int clears = host.state().board_clears;
  EXPECT_FALSE(test::eventually([&] { return probe.news_getting_thread() != last_timer; }, 200ms));
  EXPECT_EQ(host.state().board_clears, clears);
  EXPECT_EQ(errors(), std::vector<HostLine>{failed});
}

TEST_F(NewsCatalogueTest, TheServerClosingKeepsWhatIsShownAndSaysItRetries) {
  start();
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == kItems; }));
  server.close_all();
  ASSERT_TRUE(host.await([](const auto& s) { return s.panel == std::vector<HostLine>{kConnected, kRetrying}; }));
  EXPECT_FALSE(connected());
  EXPECT_TRUE(probe.news_thread()->is_run()) << "waits to try again";
  ASSERT_TRUE(test::eventually([&] { return server.session_count() == 0; }));  // the server has read its last
  const auto requests = server.request_count();
  EXPECT_FALSE(test::eventually([&] { return server.request_count() > requests; }, 100ms));
  EXPECT_EQ(host.state().items, kItems);
  EXPECT_TRUE(host.await([](const auto& s) { return s.board == kBoard; }));  // the last round may still write
  EXPECT_TRUE(errors().empty());
}

// A round that failed ended the refresh; the connection that comes back by itself brings it
// back, as a click would: the mended lists are asked for and shown.
TEST_F(NewsCatalogueTest, AnAutomaticReconnectionRevivesAnEndedRefresh) {
  test::RecordingHost quick_host;
  NetworkManager quick{quick_host, {.port_lister = std::make_shared<test::FakePortLister>(),
                                    .round_interval = 10ms,
                                    .retry_wait_first = 20ms,
                                    .retry_wait_most = 20ms}};
  quick.start_services(folder / "net.conf");
  ASSERT_TRUE(quick_host.await([](const auto& s) { return s.items == kItems; }));
  server.set_catalogue(catalogue_with(Json::parse(R"([{"message": "no type"}])"), kFirmwares));
  ASSERT_TRUE(quick_host.await_panel(kRoundFailed));

  const Json mended = Json::array({kFirmwares[1]});
  server.set_catalogue(catalogue_with(kNews, mended));
  server.close_all();
  EXPECT_TRUE(quick_host.await([](const auto& s) { return s.items == Items{kItems[1]} && s.board == kBoard; }));
  const std::vector<HostLine> panel{kConnected, kRoundFailed, kRetrying, {"success", "Reconnecting remote end successfully!\n"}};
  EXPECT_TRUE(quick_host.await([&](const auto& s) { return s.panel == panel; })) << ::testing::PrintToString(quick_host.state().panel);
}

TEST_F(NewsCatalogueTest, ReconnectWhileConnectedAndWhileNot) {
  start();
  ASSERT_TRUE(test::eventually([&] { return connected(); }));
  const auto first_client = probe.news_ws();
  const auto first_thread = probe.news_thread();

  probe.run_tasks();  // while connected: the old connection closes and its thread has ended
  EXPECT_FALSE(first_thread->is_run());
  EXPECT_FALSE(first_client->is_connected());
  ASSERT_TRUE(test::eventually([&] { return connected() && probe.news_ws() != first_client; }));
  // The server reads a connection's requests only once it counts it as open, as close_all does.
  const auto seen = server.request_count();
  ASSERT_TRUE(test::eventually([&] { return server.request_count() > seen; }));

  server.close_all();
  ASSERT_TRUE(test::eventually([&] { return !connected(); }));
  const auto closed_client = probe.news_ws();
  probe.run_tasks();  // while not connected: a new thread at once
  ASSERT_TRUE(test::eventually([&] { return connected() && probe.news_ws() != closed_client; }));
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == kItems; }));
  EXPECT_EQ(server.session_count(), 1u);
  EXPECT_TRUE(errors().empty());
}

TEST_F(NewsCatalogueTest, AServerThatNeverFinishesClosingIsGivenUpAfterTheBound) {
  server.set_deaf(true);  // reads nothing: neither requests nor the closing handshake
  start();
  ASSERT_TRUE(test::eventually([&] { return connected(); }));
  const auto old_thread = probe.news_thread();
  server.set_deaf(false);

  // A close that the server never answers: the sends in that window are no round failure.
  probe.news_ws()->close();
  EXPECT_NO_THROW(probe.get_news());
  EXPECT_TRUE(probe.news_ws()->is_connected());

  const auto began = std::chrono::steady_clock::now();
  probe.run_tasks();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  ASSERT_TRUE(test::eventually([&] { return !old_thread->is_run(); }));
  ASSERT_TRUE(host.await([](const auto& s) { return s.items == kItems; }));  // the new one works
  EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace qfu
