// net.conf, the news thread and the two request messages.

#include <fstream>
#include <iterator>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/network_services.h"

namespace qfu {

void NetworkServices::load_config(const std::filesystem::path& config_path) {
  std::ifstream in(config_path, std::ios::binary);
  if (!in) throw Failure("broken network profile");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Failure("broken network profile");
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("news"))
    throw Failure("broken network profile");
  std::lock_guard lock(mutex_);
  news_config_ = parsed["news"];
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
    spdlog::debug("news connection failed: {}", e.what());
    throw Failure("cannot connect remote server");
  }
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
