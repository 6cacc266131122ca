#pragma once
// Many short texts kept in one string: a few bytes of bookkeeping each instead of a string
// object and a heap block each.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qfu {

// Texts one after the other in one string, text i ending at ends[i].
struct PackedTexts {
  std::string text;
  std::vector<std::size_t> ends;

  void add(std::string_view piece) {
    text += piece;
    ends.push_back(text.size());
  }
  std::size_t size() const { return ends.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(begin, ends[i] - begin);
  }
  bool operator==(const PackedTexts&) const = default;
};

}  // namespace qfu
