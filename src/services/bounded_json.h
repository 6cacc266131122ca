#pragma once
// JSON from outside (the news server, net.conf) parsed with a bound on its nesting, so that no
// later copy, comparison or walk of the value recurses deeper than the bound.

#include <cstddef>
#include <optional>
#include <string_view>

#include "services/json.h"

namespace qfu {

// Objects and lists inside one another, counting the outermost.
constexpr std::size_t kJsonNestingLimit = 64;

// Whether `text` opens more than `limit` objects or lists inside one another (texts skipped).
// Linear, and needs no stack.
bool json_nesting_exceeds(std::string_view text, std::size_t limit = kJsonNestingLimit);

// The value of `text`, or nothing when it is not JSON or nests deeper than the limit.
std::optional<Json> parse_bounded_json(std::string_view text);

}  // namespace qfu
