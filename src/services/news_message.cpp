#include "services/news_message.h"

#include <optional>

#include "platform/failure.h"
#include "services/bounded_json.h"

namespace qfu {

namespace {

// Takes the elements of the message's "content" list out of the parse as each one ends. A
// repeated "content" key replaces what came before, as it does in the parsed value.
class ContentTaker {
 public:
  explicit ContentTaker(std::size_t message_size) : message_size_(message_size) {}

  bool on_event(int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (depth == 1) {
      if (event == E::key) {
        at_content_key_ = parsed == "content";
        if (at_content_key_) taken_.reset();
      } else {
        if (at_content_key_ && event == E::array_start) {
          taken_.emplace(message_size_);
          in_list_ = true;
        } else if (event == E::array_end) {
          in_list_ = false;  // nested lists end deeper: this is the end of the content list
        }
        at_content_key_ = false;
      }
      return true;
    }
    if (depth == 2 && in_list_ && (event == E::value || event == E::object_end || event == E::array_end)) {
      taken_->add(parsed);
      return false;
    }
    return true;
  }

  // The list taken from the last "content" key, when its value was a list.
  std::optional<FirmwareListBuilder>& taken() { return taken_; }

 private:
  std::size_t message_size_;
  bool at_content_key_ = false;
  bool in_list_ = false;
  std::optional<FirmwareListBuilder> taken_;
};

}  // namespace

NewsMessage parse_news_message(std::string_view text) {
  if (json_nesting_exceeds(text)) throw Failure("received broken data");
  ContentTaker taker(text.size());
  Json parsed = Json::parse(
      text, [&taker](int depth, Json::parse_event_t event, Json& value) { return taker.on_event(depth, event, value); },
      false);
  if (parsed.is_discarded() || !parsed.is_object()) throw Failure("received broken data");
  const auto type = parsed.find("type");
  const auto content = parsed.find("content");
  if (type == parsed.end() || content == parsed.end()) throw Failure("received broken data");
  const bool news = *type == "news";
  if (!news && *type != "firmwares") throw Failure("received broken data");

  NewsMessage message;
  message.is_news = news;
  std::optional<FirmwareList> list;
  if (taker.taken())
    list.emplace(std::move(*taker.taken()).finish());
  else if (!news)
    list.emplace(*content);
  if (news)
    message.news = std::make_shared<const Json>(list ? list->value() : std::move(*content));
  else
    message.firmwares = std::make_shared<const FirmwareList>(std::move(*list));
  return message;
}

}  // namespace qfu
