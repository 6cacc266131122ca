// net.conf, the news thread and the two request messages.

#include <optional>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/net_conf.h"
#include "services/network_services.h"

namespace qfu {

void NetworkServices::load_config(const std::filesystem::path& config_path) {
  std::optional<Json> news = net_conf_news(config_path);
  if (!news) throw Failure("broken network profile");
  std::lock_guard lock(mutex_);
  news_config_ = std::move(*news);
}

void NetworkServices::run_tasks() {
  std::shared_ptr<NewsClient> old_client = news_ws();
  std::shared_ptr<CatchableThread> old_thread = news_thread();
  if (old_client && old_client->is_connected()) {
    old_client->close();
    // A server that never finishes the closing handshake must not hold the window: past the
    // bound the old connection is given up.
    if (old_thread && !old_thread->wait_until_not_run_for(options_.reconnect_wait_bound)) {
      spdlog::warn("the news server did not close in time; the old connection is given up");
      old_client->abandon();
    }
  }
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = ++news_generation_;
  }
  auto thread = std::make_shared<CatchableThread>([self = shared_from_this(), generation] {
    LifeTicket ticket(*self->life_);
    if (ticket) self->run_news_client_of(generation);
  });
  thread->attach_to_queue(q_);
  {
    std::lock_guard lock(mutex_);
    if (life_->stopping()) return;
    news_thread_ = thread;
  }
  thread->start();
}

void NetworkServices::run_news_client() {
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = news_generation_;
  }
  run_news_client_of(generation);
}

void NetworkServices::run_news_client_of(std::uint64_t generation) {
  Json config = news_config();
  if (config.is_null()) throw Failure("no configuration file");
  try {
    auto client = std::make_shared<NewsClient>("ws://" + config.at("server").get<std::string>(),
                                               std::vector<std::string>{"http-only", "chat"});
    client->initialize();
    client->on_lists_changed([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->lists_arrived();
    });
    {
      std::lock_guard lock(mutex_);
      // A thread that a newer one has replaced before it got here gives way to it.
      if (generation != news_generation_ || life_->stopping()) return;
      news_ws_ = client;
      std::erase_if(clients_, [](const auto& weak) { return weak.expired(); });
      clients_.push_back(client);
    }
    client->run();
  } catch (const std::exception& e) {
    spdlog::warn("news connection failed: {}", e.what());
    throw Failure("cannot connect remote server");
  }
}

void NetworkServices::reconnect_to_remote() {
  // The wait for the old connection can last up to the bound: never on the GUI thread.
  auto worker = std::make_shared<CatchableThread>([self = shared_from_this()] {
    LifeTicket ticket(*self->life_);
    if (!ticket) return;
    std::lock_guard order(self->reconnect_mutex_);
    self->run_tasks();
    self->revive_news_refresh();
    self->print("success", "Reconnecting remote end successfully!\n");
  });
  worker->attach_to_queue(q_);
  worker->start();
}

void NetworkServices::get_news() {
  std::shared_ptr<NewsClient> client = news_ws();
  if (!client || !client->is_connected()) return;
  try {
    client->send("getNews");
    client->send("getFirmwares");
  } catch (const ConnectionClosed&) {
    // Closed between the check and the send: nothing more is sent this round.
    spdlog::debug("news connection closed while sending requests");
  }
}

}  // namespace qfu
