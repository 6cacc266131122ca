// The list box and details texts of a firmware entry.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/catalogue_text.h"

namespace qfu {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CatalogueTextTest, ItemTextIsTheTagsInBracketsABlankAndTheName) {
  EXPECT_EQ(firmware_item_text(Json::parse(R"({"tag": ["beta", "stable"], "name": "V2"})")), "[beta][stable] V2");
  EXPECT_EQ(firmware_item_text(Json::parse(R"({"tag": [], "name": "V2"})")), " V2");
  for (const char* broken : {R"({"name": "V2"})", R"({"tag": ["a"]})", R"({"tag": ["a"], "name": 2})",
                             R"({"tag": "a", "name": "V2"})", R"({"tag": [1], "name": "V2"})"})
    EXPECT_ANY_THROW(firmware_item_text(Json::parse(broken))) << broken;
}

TEST(CatalogueTextTest, DetailsTextLineByLine) {
  const Json entry = Json::parse(R"({"name": "Model_S_V2", "details": [
      {"type": "feature", "description": ["Faster homing.", "Resume."]},
      {"type": "note", "description": ["not shown"]},
      {"type": "bug", "description": ["No lost layer."]}]})");
  EXPECT_EQ(lines_of(firmware_details_text(entry)),
            (std::vector<std::string>{"Firmware:", "Model_S_V2", "", "Features:", "Faster homing.", "", "Resume.", "",
                                      "Bugs:", "No lost layer.", ""}));
  EXPECT_EQ(firmware_details_text(Json::parse(R"({"name": "V", "details": []})")), "Firmware:\nV\n\n");
}

TEST(CatalogueTextTest, DetailsTextRefusesBrokenEntries) {
  for (const char* broken : {
           R"({"name": "V"})",                                                    // no details
           R"({"name": "V", "details": [{"description": ["d"]}]})",               // record without type
           R"({"name": "V", "details": [{"type": "feature"}]})",                  // shown record without description
           R"({"name": "V", "details": [{"type": "bug", "description": [3]}]})",  // description not text
           R"({"name": 7, "details": []})",                                       // name not text
       })
    EXPECT_ANY_THROW(firmware_details_text(Json::parse(broken))) << broken;
}


TEST(CatalogueTextTest, ALongNoticeIsCutAtTheLimitWithAnEllipsis) {
  auto repeat = [](const std::string& piece, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += piece;
    return s;
  };
  const std::string ellipsis = "\u2026";
  const std::string e_acute = "\u00E9";  // two bytes, one character
  const std::vector<std::pair<std::string, std::string>> cases{
      {"short", "short"},
      {repeat("a", kNoticeLimit), repeat("a", kNoticeLimit)},
      {repeat("a", kNoticeLimit + 1), repeat("a", kNoticeLimit) + ellipsis},
      {repeat("a", 15 * 1024 * 1024), repeat("a", kNoticeLimit) + ellipsis},
      // Characters, not bytes, are counted, and none is cut in half.
      {repeat(e_acute, kNoticeLimit), repeat(e_acute, kNoticeLimit)},
      {repeat(e_acute, kNoticeLimit + 1), repeat(e_acute, kNoticeLimit) + ellipsis},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(notice_text(message), shown) << message.size() << " bytes";
}

}  // namespace
}  // namespace qfu
