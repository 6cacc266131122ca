// The catalogue refresh: once a second the two request messages go out and what the news
// client holds is shown on the news board and in the firmware list box. A list that arrives
// changed is shown at once as well, by a pass of its own, so that the window does not lag a
// round behind.

#include <memory>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/catalogue_text.h"
#include "services/network_services.h"

namespace qfu {

namespace {

// The heap that a list's items were made in is freed once they are in the list box, but the
// allocator keeps it; a large list leaves megabytes behind that are given back here.
void give_back_freed_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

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

bool NetworkServices::claim_news_refresh() {
  std::lock_guard lock(mutex_);
  if ((news_refresh_started_ && !news_refresh_ended_) || life_->stopping()) return false;
  news_refresh_started_ = true;
  news_refresh_ended_ = false;
  ++news_refresh_epoch_;
  return true;
}

void NetworkServices::revive_news_refresh() {
  if (claim_news_refresh()) schedule_round(news_getting_thread_, &NetworkServices::detect_news);
}

void NetworkServices::handle_news() {
  // A pass after an arrival may be showing the lists right now. The first round runs on the GUI
  // thread, which that pass waits for; a round never waits for it and leaves it the showing.
  std::unique_lock display(display_mutex_, std::try_to_lock);
  if (!display) return;
  try {
    if (arrival_failure_) {
      // A failure met by a pass of a refresh that has ended since is not a later refresh's.
      std::exception_ptr failure = std::exchange(arrival_failure_, nullptr);
      std::uint64_t epoch;
      {
        std::lock_guard lock(mutex_);
        epoch = news_refresh_epoch_;
      }
      if (arrival_failure_epoch_ == epoch) std::rethrow_exception(failure);
    }
    show_lists();
  } catch (...) {
    // The refresh ends before the showing is let go: a pass waiting for it then finds it ended
    // and leaves the display as the failure left it.
    std::lock_guard lock(mutex_);
    news_refresh_ended_ = true;
    throw;
  }
}

void NetworkServices::lists_arrived() {
  // One pass waiting is enough: it reads the lists only once it runs.
  if (arrival_pending_.exchange(true)) return;
  try {
    start_arrival_pass();
  } catch (...) {
    // No thread for it: the next round shows the lists.
    arrival_pending_ = false;
    spdlog::warn("cannot start a thread to show the news lists");
  }
}

void NetworkServices::start_arrival_pass() {
  // Holds the services while it runs; the refresh's end does not wait for it.
  std::make_shared<CatchableThread>([self = shared_from_this()] {
    LifeTicket ticket(*self->life_);
    if (!ticket) return;
    std::lock_guard display(self->display_mutex_);
    self->arrival_pending_ = false;
    std::uint64_t epoch;
    {
      std::lock_guard lock(self->mutex_);
      if (self->news_refresh_ended_) return;
      epoch = self->news_refresh_epoch_;
    }
    try {
      self->show_lists();
    } catch (...) {
      // Shown as far as it went; the next round fails with it, as if it had met it itself.
      self->arrival_failure_ = std::current_exception();
      self->arrival_failure_epoch_ = epoch;
    }
  })->start();
}

void NetworkServices::show_lists() {
  std::shared_ptr<NewsClient> client = news_ws();
  if (!client || !client->is_connected()) return;
  // The client replaces a list only when its value changes, so an unchanged list is known by
  // its object; a new object (another connection's, say) is compared by value once.
  const NewsLists lists = client->lists();

  // The board is written anew only when the list differs from the one it shows in full.
  if (lists.news && lists.news != shown_news_) {
    if (shown_news_ && *shown_news_ == *lists.news) {
      shown_news_ = lists.news;
    } else {
      shown_news_.reset();
      parent_.set_news_list(*lists.news);
      parent_.clear_news_board();
      for (const Json& entry : *lists.news) {
        const Json& type = entry.at("type");
        if (type == "info")
          parent_.show_notice("info", notice_text(entry.at("message").get<std::string>()) + "\n");
        else if (type == "featureOrFixed")
          parent_.show_notice("solved", notice_text(entry.at("message").get<std::string>()) + "\n");
      }
      shown_news_ = lists.news;
    }
  }

  if (!lists.firmwares || lists.firmwares == shown_firmwares_) return;
  const std::shared_ptr<const FirmwareList> shown = parent_.firmware_list();
  if (shown && *shown == *lists.firmwares) {
    shown_firmwares_ = lists.firmwares;
    return;
  }
  // The items go into the list box in one hand-over; a broken entry still leaves the items
  // before it there.
  std::vector<std::string> items = lists.firmwares->item_texts();
  shown_firmwares_.reset();
  if (parent_.firmware_item_count() > 0) parent_.clear_firmware_items();
  parent_.set_firmware_list(lists.firmwares);
  parent_.clear_firmware_details();
  if (!items.empty()) parent_.append_firmware_items(items);
  items = {};
  give_back_freed_heap();
  if (auto broken = lists.firmwares->broken_entry()) std::rethrow_exception(broken);
  shown_firmwares_ = lists.firmwares;
}

}  // namespace qfu
