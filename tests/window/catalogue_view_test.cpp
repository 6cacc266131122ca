// The window's side of the catalogue and the news connection: the details of a selected
// firmware, a news board left alone while its list is unchanged, and "Reconnect to remote".
#include <fstream>
#include <future>

#include "window/app_test_fixture.h"
#include "services/catalogue_text.h"
#include "services/loopback_news_server.h"

namespace qfu::test {
namespace {

const Json kFirmwares = Json::parse(R"([
  {"name": "Model_M_V1.bin", "tag": ["old"], "details": [{"type": "feature", "description": ["first"]}]},
  {"name": "Model_M_V2.bin", "tag": ["stable", "new"],
   "details": [{"type": "feature", "description": ["faster", "quieter"]},
               {"type": "note", "description": ["not shown"]},
               {"type": "bug", "description": ["fixed hang"]}]},
  {"name": "Broken.bin", "tag": []}
])");

using CatalogueView = AppTest;

TEST_F(CatalogueView, SelectingAFirmwareShowsItsDetails) {
  make_app();
  app->set_firmware_list(kFirmwares);
  for (const auto& entry : kFirmwares) app->append_firmware_item(firmware_item_text(entry));
  // The test's window is never shown: make the list's own window, which a generated event needs.
  eval({"winfo", "id", app->lbx_firmware});
  auto select = [&](int row) {
    eval({app->lbx_firmware, "selection", "clear", "0", "end"});
    eval({app->lbx_firmware, "selection", "set", std::to_string(row)});
    eval({"event", "generate", app->lbx_firmware, "<<ListboxSelect>>"});
    drain();
    return eval({app->firmware_text, "get", "1.0", "end-1c"});
  };
  EXPECT_EQ(select(1),
            "Firmware:\nModel_M_V2.bin\n\n"
            "Features:\nfaster\n\nquieter\n\n"
            "Bugs:\nfixed hang\n\n");
  EXPECT_EQ(select(0), "Firmware:\nModel_M_V1.bin\n\nFeatures:\nfirst\n\n");
  // An entry without details ends the handler quietly: the box keeps what was written before the
  // missing member, the panels say nothing.
  std::string panel = info_text();
  EXPECT_EQ(select(2), "Firmware:\nBroken.bin\n\n");
  EXPECT_EQ(info_text(), panel);
}

// Without net.conf the window says where to write it, at start and on "Reconnect to remote";
// once it is written, the click connects and the list fills.
TEST_F(CatalogueView, WithoutNetConfTheWindowNamesItsPathAndTheClickAfterItIsWrittenFillsTheList) {
  make_app();
  const std::string missing =
      "\u2718 No news server is configured: write its address into " + (folder / "net.conf").string() + "\n";
  auto said = [&](const std::string& line) {
    std::size_t count = 0;
    const std::string text = info_text();
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    return count;
  };
  ASSERT_TRUE(pump_until([&] { return said(missing) == 1; })) << info_text();
  eval({app->btn_connect_to_remote, "invoke"});
  ASSERT_TRUE(pump_until([&] { return said(missing) == 2; })) << info_text();
  EXPECT_EQ(eval({app->lbx_firmware, "size"}), "0");

  LoopbackNewsServer server;
  server.set_firmwares_message(Json{{"type", "firmwares"}, {"content", Json::array({kFirmwares[1]})}}.dump());
  std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server.server()}}}}.dump();
  eval({app->btn_connect_to_remote, "invoke"});
  ASSERT_TRUE(pump_until([&] { return eval({app->lbx_firmware, "size"}) == "1"; }));
  EXPECT_EQ(eval({app->lbx_firmware, "get", "0"}), firmware_item_text(kFirmwares[1]));
  EXPECT_TRUE(pump_until([&] { return said("\u2714 Reconnecting remote end successfully!\n") == 1; })) << info_text();
  EXPECT_EQ(said("Subthread error!"), 0u) << info_text();
  EXPECT_EQ(said("Connecting remote end successfully!"), 0u) << info_text();
}

class LiveCatalogueView : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    server.set_news_message(news({{{"type", "info"}, {"message", "hello"}}}));
    std::ofstream(folder / "net.conf") << Json{{"news", {{"server", server.server()}}}}.dump();
  }
  static std::string news(const Json& content) { return Json{{"type", "news"}, {"content", content}}.dump(); }
  std::string board() { return eval({app->news_text, "get", "1.0", "end-1c"}); }
  // Serves the window until `n` more rounds have asked the server.
  bool rounds(int n) {
    const int seen = server.requests();
    return pump_until([&] { return server.requests() >= seen + 2 * n; });
  }
  test::LoopbackNewsServer server;
};

TEST_F(LiveCatalogueView, TheNewsBoardIsNotWrittenWhileItsListIsUnchanged) {
  make_app();
  ASSERT_TRUE(pump_until([&] { return board() == "\u263C hello\n"; })) << board();
  eval({app->news_text, "edit", "modified", "0"});
  ASSERT_TRUE(rounds(5));
  EXPECT_EQ(eval({app->news_text, "edit", "modified"}), "0") << "the board was written anew";
  EXPECT_EQ(board(), "\u263C hello\n");

  server.set_news_message(news({{{"type", "featureOrFixed"}, {"message", "changed"}}}));
  ASSERT_TRUE(pump_until([&] { return board() == "\u2611 changed\n"; })) << board();
  EXPECT_EQ(eval({app->news_text, "edit", "modified"}), "1");
}

TEST_F(LiveCatalogueView, ReconnectAgainstAServerThatIgnoresTheCloseKeepsTheWindowServing) {
  ApplicationOptions options;
  options.network.reconnect_wait_bound = std::chrono::milliseconds(1500);
  make_app(std::move(options));
  ASSERT_TRUE(pump_until([&] { return board() == "\u263C hello\n"; })) << board();
  server.set_deaf(true);
  ASSERT_TRUE(pump_until([&] { return server.deaf_sessions() == 1; }));
  const std::string reconnected = "\u2714 Reconnecting remote end successfully!\n";

  // A round trip through the hand-over, begun while the click is being handled.
  auto round_trip = std::async(std::launch::async, [this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto began = std::chrono::steady_clock::now();
    app->gui_thread().call([] {});
    return std::chrono::steady_clock::now() - began;
  });
  const auto clicked = std::chrono::steady_clock::now();
  eval({app->btn_connect_to_remote, "invoke"});
  ASSERT_TRUE(pump_until([&] { return round_trip.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_LT(round_trip.get(), std::chrono::milliseconds(500)) << "the GUI thread was held";
  EXPECT_EQ(info_text().find(reconnected), std::string::npos) << "said before the old connection was given up";

  // Once the old connection has been given up, a new one is made and the window says so.
  ASSERT_TRUE(pump_until([&] { return info_text().find(reconnected) != std::string::npos; })) << info_text();
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(1500));
  server.set_deaf(false);
  EXPECT_TRUE(pump_until([&] { return server.sessions() == 2; }));
}

}  // namespace
}  // namespace qfu::test
