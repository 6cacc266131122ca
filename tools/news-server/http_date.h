#pragma once
// Dates as HTTP writes them ("Sun, 06 Nov 1994 08:49:37 GMT"), and as clients may send them back.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qfu {

using HttpTime = std::chrono::sys_seconds;

// The preferred form (IMF-fixdate), always in GMT.
std::string format_http_date(HttpTime when);

// Reads the preferred form and the two obsolete ones ("Sunday, 06-Nov-94 08:49:37 GMT" and
// "Sun Nov  6 08:49:37 1994"); nothing for any other text or an impossible date.
std::optional<HttpTime> parse_http_date(std::string_view text);

}  // namespace qfu
