#pragma once
// One message of the news server: {"type": "news" | "firmwares", "content": ...}.
//
// A firmware list of ten thousand versions is a message of megabytes; parsed whole it would take
// seven times that. Its entries are therefore taken out of the parse one by one, as they are
// met, and kept compact (FirmwareList); the rest of the message is parsed as usual.

#include <memory>
#include <string_view>

#include "services/firmware_list.h"
#include "services/json.h"

namespace qfu {

struct NewsMessage {
  bool is_news = false;
  std::shared_ptr<const Json> news;                // a news message's content
  std::shared_ptr<const FirmwareList> firmwares;   // a firmware message's content
};

// Throws Failure("received broken data") for anything but such a message, for JSON that nests
// deeper than the limit (bounded_json.h) included.
NewsMessage parse_news_message(std::string_view text);

}  // namespace qfu
