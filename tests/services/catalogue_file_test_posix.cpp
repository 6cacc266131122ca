// The catalogue file as the news server reads it: an entry that the tool cannot show is refused
// with the file, the list and the entry's index, a file beyond 8 MiB is refused before it is
// parsed, and the program goes on serving the catalogue read before either.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "catalogue_file.h"
#include "services/news_server_process.h"
#include "services/tool_news_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kGood = R"({"name": "Model_M_V1", "tag": ["stable"], "url": "{base}/Model_M_V1.zip",
    "details": [{"type": "feature", "description": ["Faster."]}, {"type": "note"}]})";

class CatalogueFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::scratch_folder("qfu-catalogue-file-");
    file = folder / "catalogue.json";
  }
  void TearDown() override { fs::remove_all(folder); }
  // The text of the CatalogueError that loading `text` throws, "" when it loads.
  std::string refusal(const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    try {
      load_catalogue(file);
      return "";
    } catch (const CatalogueError& e) {
      return e.what();
    }
  }
  fs::path folder;
  fs::path file;
};

TEST_F(CatalogueFile, AnEntryOfTheWrongShapeIsRefusedWithTheFileAndItsIndex) {
  struct Case {
    std::string firmware;  // the second entry of "firmwares"
    std::string said;
  } cases[] = {
      {"1", "firmwares[1]: the entry is not an object"},
      {"null", "firmwares[1]: the entry is not an object"},
      {R"({"tag": [], "url": "u", "details": []})", R"(firmwares[1]: "name" is missing or not text)"},
      {R"({"name": 2, "tag": [], "url": "u", "details": []})", R"(firmwares[1]: "name" is missing or not text)"},
      {R"({"name": "V", "url": "u", "details": []})", R"(firmwares[1]: "tag" is missing or not a list of texts)"},
      {R"({"name": "V", "tag": "stable", "url": "u", "details": []})", R"(firmwares[1]: "tag" is missing or not a list of texts)"},
      {R"({"name": "V", "tag": ["a", 1], "url": "u", "details": []})", R"(firmwares[1]: "tag" is missing or not a list of texts)"},
      {R"({"name": "V", "tag": [], "details": []})", R"(firmwares[1]: "url" is missing or not text)"},
      {R"({"name": "V", "tag": [], "url": ["u"], "details": []})", R"(firmwares[1]: "url" is missing or not text)"},
      {R"({"name": "V", "tag": [], "url": "u"})", R"(firmwares[1]: "details" is missing)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": {}})", R"(firmwares[1]: "details" is not a list)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [{"description": []}]})",
       R"(firmwares[1]: "details"[0] is not an object with a text "type")"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [{"type": "bug", "description": ["a"]}, {"type": "feature"}]})",
       R"(firmwares[1]: "details"[1]: "description" is missing or not a list of texts)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [{"type": "bug", "description": [null]}]})",
       R"(firmwares[1]: "details"[0]: "description" is missing or not a list of texts)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [], "size": -1})", R"(firmwares[1]: "size" is not a whole number of bytes)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [], "size": 1.5})", R"(firmwares[1]: "size" is not a whole number of bytes)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [], "size": "10"})", R"(firmwares[1]: "size" is not a whole number of bytes)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [], "sha256": "abc"})", R"(firmwares[1]: "sha256" is not 64 hex digits)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [], "sha256": ")" + std::string(63, 'a') + "g\"}",
       R"(firmwares[1]: "sha256" is not 64 hex digits)"},
      {R"({"name": "V", "tag": [], "url": "u", "details": [], "signature": true})", R"(firmwares[1]: "signature" is not text)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    EXPECT_EQ(refusal(std::string(R"({"news": [], "firmwares": [)") + kGood + ", " + c.firmware + "]}"),
              file.string() + ": " + c.said);
  }
  struct NewsCase {
    std::string news;
    std::string said;
  } news_cases[] = {
      {"[1]", "news[0]: the entry is not an object"},
      {R"([{"type": "info", "message": "m"}, {"message": "m"}])", R"(news[1]: "type" is missing or not text)"},
      {R"([{"type": "info"}])", R"(news[0]: "message" is missing or not text)"},
      {R"([{"type": "featureOrFixed", "message": 3}])", R"(news[0]: "message" is missing or not text)"},
  };
  for (const auto& c : news_cases) {
    SCOPED_TRACE(c.news);
    EXPECT_EQ(refusal(R"({"firmwares": [], "news": )" + c.news + "}"), file.string() + ": " + c.said);
  }
  // What the tool takes passes: members it does not read, a type it skips without a message,
  // a detail record of another type without a description, size and digest in their forms.
  EXPECT_EQ(refusal(std::string(R"({"news": [{"type": "other"}, {"type": "info", "message": "m", "x": 1}], "firmwares": [)") +
                    kGood + R"(, {"name": "V", "tag": [], "url": "u", "details": [], "size": 0, "sha256": ")" +
                    std::string(32, 'A') + std::string(32, 'f') + R"(", "signature": "s", "extra": [1, null]}]})"),
            "");
  std::ifstream sample(QFU_SOURCE_DIR "/tools/news-server/sample-catalogue.json");
  EXPECT_EQ(refusal(std::string((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>())), "");
}

// The bound is on the file's bytes: 8 MiB is read, one byte more is refused unparsed.
TEST_F(CatalogueFile, AFileBeyondEightMiBIsRefusedBeforeItIsParsed) {
  const std::string head = R"({"news": [], "firmwares": []})";
  const std::size_t limit = 8 * 1024 * 1024;
  EXPECT_EQ(refusal(head + std::string(limit - head.size(), ' ')), "");
  EXPECT_EQ(refusal(head + std::string(limit - head.size() + 1, ' ')), "the catalogue " + file.string() + " is larger than 8 MiB");
  // Not even its form is looked at.
  EXPECT_EQ(refusal("[" + std::string(limit, '[')), "the catalogue " + file.string() + " is larger than 8 MiB");
}

// A catalogue that is refused on reading it again leaves the one read before served, and says why
// with the file and the entry.
TEST_F(CatalogueFile, TheProgramKeepsServingTheCatalogueReadBeforeARefusedOne) {
  std::ofstream(file) << R"({"news": [], "firmwares": [)" << kGood << "]}";
  test::ServerProcess server({"--port", "0", "--stdin-commands", "--catalogue", file.string()});
  const std::string address = server.address();
  ASSERT_FALSE(address.empty()) << server.error_text();
  test::ToolClient tool(address);
  ASSERT_TRUE(test::eventually([&] { return tool.client->is_connected(); }));
  const std::string reason = file.string() + ": firmwares[1]: the entry is not an object";
  const std::string larger = "the catalogue " + file.string() + " is larger than 8 MiB";
  for (const auto& [text, said] : {std::pair{std::string(R"({"news": [], "firmwares": [)") + kGood + ", [1, null]]}", reason},
                                   std::pair{std::string(8 * 1024 * 1024 + 1, ' '), larger}}) {
    SCOPED_TRACE(said);
    std::ofstream(file, std::ios::trunc) << text;
    server.write_line("push");
    ASSERT_TRUE(test::eventually([&] {
      return server.error_text().find("news-server: " + said + "; still serving the catalogue read before\n") != std::string::npos;
    }));
    tool.client->send("getFirmwares");
    ASSERT_TRUE(test::eventually([&] { return !tool.client->get_news()["firmwares"].is_null(); }));
    const Json firmwares = tool.client->get_news()["firmwares"];
    ASSERT_EQ(firmwares.size(), 1u);
    EXPECT_EQ(firmwares[0]["name"], "Model_M_V1");
  }
}

}  // namespace
}  // namespace qfu
