// JSON from outside with a bound on its nesting: deeper input is refused before anything walks it.
#include <string>

#include <gtest/gtest.h>

#include "services/bounded_json.h"
#include "services/news_client.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BoundedJson, CountsOnlyTheBracketsOutsideTexts) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool exceeds;
  };
  const std::vector<Case> cases{
      {"[]", 1, false},
      {"[[]]", 1, true},
      {"[{}, {}, []]", 2, false},
      {R"({"a": {"b": [1]}})", 2, true},
      {R"(["[[[[", "{{{{"])", 1, false},
      {R"(["a\"[[[", "\\", [[]]])", 2, true},  // an escaped quote does not end the text
      {R"(["\\"] [[)", 1, true},               // an escaped backslash does not escape the quote
      {nested(64), 64, false},
      {nested(65), 64, true},
  };
  for (const auto& c : cases) EXPECT_EQ(json_nesting_exceeds(c.text, c.limit), c.exceeds) << c.text;
}

TEST(BoundedJson, ParsesUpToTheLimitAndRefusesDeeperOrBrokenInput) {
  const auto at_limit = parse_bounded_json(nested(kJsonNestingLimit));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(*at_limit, Json::parse(nested(kJsonNestingLimit)));
  EXPECT_FALSE(parse_bounded_json(nested(1000000)));
  EXPECT_FALSE(parse_bounded_json("{\"a\": "));
}

TEST(BoundedJson, ADeepNewsMessageIsBrokenData) {
  NewsClient client("ws://127.0.0.1:1", {"http-only", "chat"});
  client.initialize();
  // 64 levels in all, the message's own object counted: taken.
  client.received_message(R"({"type": "news", "content": )" + nested(kJsonNestingLimit - 1) + "}");
  EXPECT_EQ(client.get_news()["news"], Json::parse(nested(kJsonNestingLimit - 1)));
  const Json kept = client.get_news();
  for (const std::string& deep : {R"({"type": "news", "content": )" + nested(kJsonNestingLimit) + "}",
                                  R"({"type": "firmwares", "content": [{"name": )" + nested(1000000) + "}]}"}) {
    EXPECT_EQ(test::failure_text([&] { client.received_message(deep); }), "received broken data");
    EXPECT_EQ(client.get_news(), kept);
  }
}

}  // namespace
}  // namespace qfu
