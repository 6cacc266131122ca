// How deep a catalogue may nest, lists and objects inside one another with the outermost counted:
// the news server serves a catalogue 64 levels deep and refuses one of 65, and the tool takes the
// firmware message of a 64-deep catalogue (64 deep itself: the message's object stands in for the
// catalogue's) and refuses 65. The depths are written as the numbers they are, never read from
// the products' bounds.

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "catalogue_file.h"
#include "news_server.h"
#include "services/bounded_json.h"
#include "services/news_client.h"
#include "services/tool_news_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

std::string lists(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A catalogue `depth` levels deep: its object, the firmware list, the entry and depth - 3 lists.
Json catalogue_of_depth(std::size_t depth) {
  return Json::parse(R"({"news": [], "firmwares": [{"name": "Model_M_V2", "tag": [], "url": "http://127.0.0.1:1/M.zip", "details": [], "deep": )" + lists(depth - 3) +
                     "}]}");
}

TEST(CatalogueDepth, TheServerServesACatalogue64DeepToTheToolAndRefuses65) {
  const auto file = std::filesystem::temp_directory_path() / ("qfu_depth_" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << catalogue_of_depth(64).dump();
  const Json catalogue = load_catalogue(file);
  EXPECT_EQ(json_depth(catalogue), 64u);
  NewsServer server({.catalogue = catalogue, .archives = {}});
  server.start();
  {
    test::ToolClient tool(server.ws_server());
    ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
    tool.client->send("getFirmwares");
    ASSERT_TRUE(test::eventually([&] { return !tool.client->get_news()["firmwares"].is_null(); }));
    EXPECT_EQ(tool.client->get_news()["firmwares"], catalogue["firmwares"]);
  }

  std::ofstream(file, std::ios::trunc) << catalogue_of_depth(65).dump();
  EXPECT_EQ(test::failure_text([&] {
              try {
                load_catalogue(file);
              } catch (const CatalogueError& e) {
                throw Failure(e.what());
              }
            }),
            "the catalogue " + file.string() + " is nested deeper than 64 levels");
  std::filesystem::remove(file);
  EXPECT_THROW(NewsServer({.catalogue = catalogue_of_depth(65), .archives = {}}), CatalogueError);
  EXPECT_THROW(server.set_catalogue(catalogue_of_depth(65)), CatalogueError);
  EXPECT_EQ(server.catalogue(), catalogue);
}

TEST(CatalogueDepth, TheToolTakesJson64DeepAndRefuses65) {
  EXPECT_FALSE(json_nesting_exceeds(lists(64)));
  EXPECT_TRUE(json_nesting_exceeds(lists(65)));
  EXPECT_TRUE(parse_bounded_json(lists(64)));
  EXPECT_FALSE(parse_bounded_json(lists(65)));

  NewsClient client("ws://127.0.0.1:1", {"http-only", "chat"});
  client.initialize();
  // The message's object, the list, the entry and the entry's lists.
  auto message = [](std::size_t depth) {
    return R"({"type": "firmwares", "content": [{"name": "Model_M_V2", "deep": )" + lists(depth - 3) + "}]}";
  };
  client.received_message(message(64));
  EXPECT_EQ(client.get_news()["firmwares"], Json::parse(message(64))["content"]);
  const Json kept = client.get_news();
  EXPECT_EQ(test::failure_text([&] { client.received_message(message(65)); }), "received broken data");
  EXPECT_EQ(client.get_news(), kept);
}

}  // namespace
}  // namespace qfu
