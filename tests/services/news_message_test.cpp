#include "services/news_message.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "services/bounded_json.h"

namespace qfu {
namespace {

// Whatever the message's shape, taking the list's entries out of the parse one by one gives what
// parsing the message whole and then making the list gives.
TEST(NewsMessage, GivesWhatTheWholeParseGives) {
  for (const char* text : {
           R"({"type": "firmwares", "content": [{"name": "A", "tag": ["x"]}, {"name": "B", "tag": []}]})",
           R"({"content": [{"name": "A", "tag": [], "details": [{"type": "bug", "description": ["d"]}]}], "type": "firmwares"})",
           R"({"type": "firmwares", "content": [1, "two", null, [3, [4]], {"a": {"b": [5]}}, []]})",
           R"({"type": "firmwares", "content": []})",
           R"({"type": "firmwares", "content": {"x": {"name": "A", "tag": []}}})",
           R"({"type": "firmwares", "content": "text"})",
           R"({"type": "firmwares", "content": [{"name": "old", "tag": []}], "content": [{"name": "new", "tag": []}]})",
           R"({"type": "firmwares", "content": [{"name": "list", "tag": []}], "content": {"name": "object"}})",
           R"({"type": "firmwares", "content": {"name": "object"}, "content": [{"name": "list", "tag": []}]})",
           R"({"type": "firmwares", "other": [[1], 2], "content": [{"name": "A", "tag": [7]}, {"name": "B", "tag": []}]})",
           R"({"type": "news", "content": [{"type": "info", "message": "m"}, {"type": "featureOrFixed", "message": "f"}]})",
           R"({"type": "news", "content": {"type": "info"}})",
       }) {
    const Json whole = Json::parse(text);
    const NewsMessage message = parse_news_message(text);
    EXPECT_EQ(message.is_news, whole["type"] == "news") << text;
    if (message.is_news) {
      ASSERT_TRUE(message.news) << text;
      EXPECT_EQ(*message.news, whole["content"]) << text;
      continue;
    }
    ASSERT_TRUE(message.firmwares) << text;
    const FirmwareList expected(whole["content"]);
    EXPECT_TRUE(*message.firmwares == expected) << text;
    EXPECT_EQ(message.firmwares->value(), whole["content"]) << text;
    EXPECT_EQ(message.firmwares->item_texts(), expected.item_texts()) << text;
    EXPECT_EQ(bool(message.firmwares->broken_entry()), bool(expected.broken_entry())) << text;
  }
}

TEST(NewsMessage, AnythingElseIsBrokenData) {
  const std::string deep = std::string(kJsonNestingLimit, '[') + std::string(kJsonNestingLimit, ']');
  for (const std::string& text : {std::string("not json"), std::string(R"({"type": "firmwares", "content": [1,)"),
                                 std::string(R"([{"type": "firmwares", "content": []}])"),
                                 std::string(R"({"content": []})"), std::string(R"({"type": "firmwares"})"),
                                 std::string(R"({"type": "other", "content": []})"),
                                 R"({"type": "firmwares", "content": )" + deep + "}"}) {
    try {
      parse_news_message(text);
      ADD_FAILURE() << text;
    } catch (const Failure& failure) {
      EXPECT_STREQ(failure.what(), "received broken data") << text;
    }
  }
}

}  // namespace
}  // namespace qfu
