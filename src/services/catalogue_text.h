#pragma once
// The texts of the firmware list box and of the details box, made from a firmware entry.

#include <cstddef>
#include <functional>
#include <string>

#include "services/json.h"

namespace qfu {

// A news notice as the board shows it: a message of more than kNoticeLimit characters is cut
// there and ends in "…".
constexpr std::size_t kNoticeLimit = 4000;
std::string notice_text(const std::string& message);

// "[tag][tag] name". Throws when "tag" is missing or not a list of texts, or "name" is missing
// or not text.
std::string firmware_item_text(const Json& entry);

// "Firmware:\n" name "\n\n", then per detail record of type "feature" or "bug" its heading
// ("Features:\n" / "Bugs:\n") and each description followed by "\n\n"; other types add nothing.
// Throws on a missing "details", a record without "type", a shown record without a list of
// texts in "description", or a "name" that is not text.
std::string firmware_details_text(const Json& entry);

// The same text, handed to `write` piece by piece as it is made, so that a writer that fails
// part-way has shown everything before the broken member.
void write_firmware_details(const Json& entry, const std::function<void(const std::string&)>& write);

}  // namespace qfu
