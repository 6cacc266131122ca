// The catalogue refresh: once a second the two request messages go out and what the news
// client holds is shown on the news board and in the firmware list box.

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/catalogue_text.h"
#include "services/network_services.h"

namespace qfu {

void NetworkServices::detect_news() {
  try {
    get_news();
    handle_news();
  } catch (...) {
    try {
      throw;
    } catch (const std::exception& e) {
      spdlog::warn("catalogue round failed: {}", e.what());
    } catch (...) {
    }
    {
      std::lock_guard lock(mutex_);
      news_refresh_ended_ = true;
    }
    throw Failure("cannot send news getting request");
  }
  schedule_round(news_getting_thread_, &NetworkServices::detect_news);
}

void NetworkServices::revive_news_refresh() {
  {
    std::lock_guard lock(mutex_);
    if (!news_refresh_ended_) return;
    news_refresh_ended_ = false;
  }
  schedule_round(news_getting_thread_, &NetworkServices::detect_news);
}

void NetworkServices::handle_news() {
  std::shared_ptr<NewsClient> client = news_ws();
  if (!client || !client->is_connected()) return;
  const Json lists = client->get_news();

  const Json& news = lists["news"];
  // The board is written anew only when the list differs from the one it shows in full.
  if (!news.is_null() && !(shown_news_ && *shown_news_ == news)) {
    shown_news_.reset();
    parent_.set_news_list(news);
    parent_.clear_news_board();
    for (const Json& entry : news) {
      const Json& type = entry.at("type");
      if (type == "info")
        parent_.show_notice("info", notice_text(entry.at("message").get<std::string>()) + "\n");
      else if (type == "featureOrFixed")
        parent_.show_notice("solved", notice_text(entry.at("message").get<std::string>()) + "\n");
    }
    shown_news_ = std::make_shared<const Json>(news);
  }

  const Json& firmwares = lists["firmwares"];
  if (firmwares.is_null()) return;
  const std::shared_ptr<const Json> shown = parent_.firmware_list();
  if (shown && *shown == firmwares) return;
  if (parent_.firmware_item_count() > 0) parent_.clear_firmware_items();
  parent_.set_firmware_list(firmwares);
  parent_.clear_firmware_details();
  for (const Json& entry : firmwares) parent_.append_firmware_item(firmware_item_text(entry));
}

}  // namespace qfu
