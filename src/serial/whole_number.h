#pragma once
// Strict conversion of decimal text to a whole number, the way settings read from text are taken:
// optional blanks around, an optional sign, then decimal digits only ("1.5" and "" are refused).

#include <optional>
#include <string_view>

namespace qfu {

// The number the text spells, or nothing when the text is not a whole number that fits a long long.
std::optional<long long> parse_whole_number(std::string_view text);

// As parse_whole_number, but fails with "invalid literal for integer conversion: '<text>'".
long long to_whole_number(std::string_view text);

}  // namespace qfu
