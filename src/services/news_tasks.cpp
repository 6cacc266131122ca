// net.conf, the news thread, "Reconnect to remote" and the two request messages.

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/net_conf.h"
#include "services/network_services.h"
#include "services/retry_backoff.h"
#include "services/ws_address.h"

namespace qfu {

namespace {

constexpr const char* kConnected = "Connecting remote end successfully!\n";
constexpr const char* kReconnected = "Reconnecting remote end successfully!\n";
constexpr const char* kRetrying =
    "Retrying to connect remote end by itself; press \"Reconnect to remote\" to try at once.\n";
constexpr const char* kCannotConnect = "cannot connect remote server";
constexpr const char* kMessageTooBig = "The news server sent a message larger than 16 MiB; the lists were not updated.\n";
static_assert(kNewsMessageLimit == 16 * 1024 * 1024, "kMessageTooBig names the limit");

}  // namespace

void NetworkServices::load_config(const std::filesystem::path& config_path) {
  NetConf read = read_net_conf(config_path);
  if (read.state == NetConf::State::missing) throw NetConfMissing(config_path);
  if (read.state == NetConf::State::broken) throw Failure("broken network profile");
  std::lock_guard lock(mutex_);
  news_config_ = std::move(read.news);
}

void NetworkServices::run_tasks(NewsStart start) {
  std::uint64_t generation;
  std::shared_ptr<NewsClient> old_client;
  std::shared_ptr<CatchableThread> old_thread;
  {
    // The old thread is no longer current before its connection ends, so that it does not take
    // the end for a drop and try again.
    std::lock_guard lock(mutex_);
    generation = ++news_generation_;
    old_client = news_ws_;
    old_thread = news_thread_;
  }
  retry_wake_.notify_all();  // an old thread waiting to try again ends now
  if (old_client && old_client->is_connected()) {
    old_client->close();
    // A server that never finishes the closing handshake must not hold the window: past the
    // bound the old connection is given up.
    if (old_thread && !old_thread->wait_until_not_run_for(options_.reconnect_wait_bound)) {
      spdlog::warn("the news server did not close in time; the old connection is given up");
      old_client->abandon();
    }
  } else if (old_client) {
    old_client->abandon();  // an attempt still under way is given up for the new one
  }
  auto thread = std::make_shared<CatchableThread>([self = shared_from_this(), generation, start] {
    LifeTicket ticket(*self->life_);
    if (ticket) self->run_news_client_of(generation, start);
  });
  thread->attach_to_queue(q_);
  {
    std::lock_guard lock(mutex_);
    if (life_->stopping()) return;
    news_thread_ = thread;
  }
  thread->start();
}

bool NetworkServices::news_thread_current(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation == news_generation_ && !life_->stopping();
}

bool NetworkServices::wait_for_retry(std::uint64_t generation, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  auto replaced = [&] { return generation != news_generation_ || life_->stopping(); };
  retry_wake_.wait_for(lock, wait, replaced);
  return !replaced();
}

void NetworkServices::say(const std::string& level, const std::string& line) {
  q_->push(network_event{level, nullptr, line, ""});
}

void NetworkServices::report_failure(const std::string& text) {
  q_->push(network_event{"exception", std::make_exception_ptr(Failure(text)), text, ""});
}

void NetworkServices::run_news_client_of(std::uint64_t generation, NewsStart start) {
  Json config = news_config();
  if (config.is_null()) throw Failure("no configuration file");
  // A settings file without a server, or with an address that cannot be one, is not tried again:
  // nothing changes until the user mends it and presses "Reconnect to remote".
  std::string url;
  try {
    url = news_server_url(config.at("server").get<std::string>());
    parse_ws_address(url);
  } catch (const std::exception& e) {
    spdlog::warn("news connection failed: {}", e.what());
    throw Failure(kCannotConnect);
  }

  RetryBackoff backoff(options_.retry_wait_first, options_.retry_wait_most);
  bool first_attempt = true;  // the attempt of the start or the click; the later ones are retries
  bool retry_said = false;    // once per outage
  bool too_big_said = false;  // once per news thread: each attempt gets the same message again
  for (;;) {
    auto client = std::make_shared<NewsClient>(url, std::vector<std::string>{"http-only", "chat"});
    client->initialize();
    client->on_lists_changed([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->lists_arrived();
    });
    bool made = false;
    const char* made_line = start == NewsStart::start_up && first_attempt ? kConnected : kReconnected;
    client->on_opened([this, generation, &made, made_line] {
      made = true;
      if (!news_thread_current(generation)) return;
      say("success", made_line);
      try {
        revive_news_refresh();
      } catch (const std::exception& e) {
        spdlog::warn("cannot start the catalogue refresh: {}", e.what());
      }
    });
    {
      std::lock_guard lock(mutex_);
      // A thread that a newer one has replaced gives way to it.
      if (generation != news_generation_ || life_->stopping()) return;
      news_ws_ = client;
      std::erase_if(clients_, [](const auto& weak) { return weak.expired(); });
      clients_.push_back(client);
    }
    std::string why;
    try {
      client->run();
    } catch (const std::exception& e) {
      why = e.what();
    }
    if (!news_thread_current(generation)) return;

    if (client->message_too_big() && !too_big_said) {
      too_big_said = true;
      try {
        std::lock_guard display(display_mutex_);  // not amid a rewrite of the board
        parent_.show_notice("warning", kMessageTooBig);
      } catch (const std::exception& e) {
        spdlog::warn("cannot show on the news board: {}", e.what());
      }
    }
    if (made && !client->message_too_big()) {
      spdlog::info("the news connection was closed");
      backoff.reset();
      retry_said = false;
    } else if (made) {
      spdlog::info("the news connection was closed after a message too large");
    } else if (first_attempt) {
      spdlog::warn("news connection failed: {}", why);
      report_failure(kCannotConnect);
    } else {
      spdlog::info("news connection failed again: {}", why);
    }
    if (!retry_said) {
      say("info", kRetrying);
      retry_said = true;
    }
    first_attempt = false;
    if (!wait_for_retry(generation, backoff.next_wait())) return;
  }
}

void NetworkServices::reconnect_to_remote() {
  // The wait for the old connection can last up to the bound: never on the GUI thread.
  auto worker = std::make_shared<CatchableThread>([self = shared_from_this()] {
    LifeTicket ticket(*self->life_);
    if (!ticket) return;
    std::lock_guard order(self->reconnect_mutex_);
    std::filesystem::path net_conf;
    {
      std::lock_guard lock(self->mutex_);
      net_conf = self->net_conf_;
    }
    // A file that is missing or broken now changes nothing else: the connection there is, or
    // the attempts under way, go on.
    try {
      self->load_config(net_conf);
    } catch (const NetConfMissing& missing) {
      self->print("error", std::string(missing.what()) + "\n");
      return;
    } catch (const std::exception& e) {
      self->print("error", "Network manager setup failed! Details: " + std::string(e.what()) + "\n");
      return;
    }
    self->run_tasks(NewsStart::click);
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
