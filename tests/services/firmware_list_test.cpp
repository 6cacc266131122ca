#include "services/firmware_list.h"

#include <gtest/gtest.h>

namespace qfu {
namespace {

TEST(FirmwareList, EntriesReadBackAsTheyCameAndEqualValuesCompareEqual) {
  const Json content = Json::parse(R"([{"name": "V1", "tag": ["new"], "size": 12, "ratio": 0.1},
                                       "text", 3, null, [1, [2]], {"details": "a\nb\u00e9"}])");
  const FirmwareList list(content);
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), content.size());
  for (std::size_t i = 0; i < content.size(); ++i) EXPECT_EQ(list[i], content[i]) << i;
  EXPECT_EQ(list.value(), content);
  EXPECT_THROW(list[content.size()], std::out_of_range);

  // Key order and spacing are not part of the value; any change of a value is.
  const Json reordered = Json::parse(R"([{"tag":["new"],"ratio":0.1,"size":12,"name":"V1"},
                                         "text",3,null,[1,[2]],{"details":"a\nb\u00e9"}])");
  EXPECT_TRUE(FirmwareList(reordered) == list);
  Json changed = content;
  changed[0]["size"] = 13;
  EXPECT_FALSE(FirmwareList(changed) == list);
  // The same texts split into entries differently are different lists.
  EXPECT_FALSE(FirmwareList(Json::parse("[1, 2]")) == FirmwareList(Json::parse("[12]")));
  EXPECT_TRUE(FirmwareList(Json::array()).is_array());
  EXPECT_EQ(FirmwareList(Json::array()).size(), 0u);
}

// Anything but an array is walked the way a JSON value is, and is never a list of versions.
TEST(FirmwareList, OtherValuesAreWalkedAsTheirValue) {
  struct Case {
    const char* text;
    std::vector<Json> entries;
  };
  for (const Case& c : {Case{R"({"b": 2, "a": 1})", {1, 2}}, Case{"null", {}}, Case{R"("one")", {"one"}},
                        Case{"7", {7}}}) {
    const Json content = Json::parse(c.text);
    const FirmwareList list(content);
    EXPECT_FALSE(list.is_array()) << c.text;
    ASSERT_EQ(list.size(), c.entries.size()) << c.text;
    for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(list[i], c.entries[i]) << c.text;
    EXPECT_EQ(list.value(), content) << c.text;
    EXPECT_FALSE(list == FirmwareList(Json::array())) << c.text;
  }
}

}  // namespace
}  // namespace qfu
