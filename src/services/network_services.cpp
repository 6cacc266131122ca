#include "services/network_services.h"

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/net_conf.h"
#include "workers/worker_failure.h"

namespace qfu {

NetworkServices::NetworkServices(ServiceHost& parent, NetworkManagerOptions options)
    : parent_(parent), options_(std::move(options)) {}

bool NetworkServices::stop() {
  life_->begin_stop();
  {
    // The workers hold this object through their operations; letting go of them here ends the
    // cycle once their threads have ended.
    std::lock_guard lock(mutex_);
    if (serial_watching_thread_) serial_watching_thread_->cancel();
    if (news_getting_thread_) news_getting_thread_->cancel();
    serial_watching_thread_.reset();
    news_getting_thread_.reset();
    news_thread_.reset();
    for (auto& weak : clients_)
      if (auto client = weak.lock()) client->abandon();
  }
  retry_wake_.notify_all();  // a news thread waiting to try again ends now
  q_->close();
  return life_->wait_until_empty_for(options_.shutdown_wait_bound);
}

void NetworkServices::start_services(const std::filesystem::path& net_conf) {
  {
    std::lock_guard lock(mutex_);
    net_conf_ = net_conf;
  }
  try {
    detect_network_queue();
    std::exception_ptr config_failure;
    try {
      load_config(net_conf);
    } catch (...) {
      config_failure = std::current_exception();
    }
    if (config_failure) {
      // Local upgrades need the port selector whatever the news set-up says.
      try {
        detect_serial_port();
      } catch (...) {
        print("error", "Network manager setup failed! Details: " + failure_text(std::current_exception()) + "\n");
      }
      std::rethrow_exception(config_failure);
    }
    // The news thread says "Connecting remote end successfully!" once its connection is made.
    run_tasks(NewsStart::start_up);
    detect_serial_port();
    if (claim_news_refresh()) detect_news();
  } catch (const NetConfMissing& missing) {
    print("error", std::string(missing.what()) + "\n");
  } catch (...) {
    print("error", "Network manager setup failed! Details: " + failure_text(std::current_exception()) + "\n");
  }
}

void NetworkServices::print(const std::string& level, const std::string& msg) {
  try {
    parent_.output_to_panel(level, msg);
  } catch (const std::exception& e) {
    spdlog::error("cannot print on the output panel: {}", e.what());
  }
}

void NetworkServices::detect_network_queue() {
  {
    std::lock_guard lock(mutex_);
    if (queue_thread_started_) return;
    queue_thread_started_ = true;
  }
  // Reads until the queue is closed, holding the services meanwhile: it outlives its starter.
  std::make_shared<CatchableThread>([self = shared_from_this()] {
    LifeTicket ticket(*self->life_);
    if (ticket) self->handle_network_queue();
  })->start();
}

void NetworkServices::handle_network_queue() {
  // Runs until the manager goes away (the queue is closed then).
  while (auto event = q_->pop()) {
    if (event->type == "exception") {
      if (!event->message.empty()) spdlog::debug("a worker failed\n{}", event->message);
      print("error", "Subthread error! Details: " + event->body_text + "\n");
    }
    else if (event->type == "success" || event->type == "info")
      print(event->type, event->body_text);
  }
}

void NetworkServices::wait_for_thread_end(CatchableThread& t) { t.wait_until_not_run(); }

void NetworkServices::schedule_round(std::shared_ptr<CatchableTimer>& slot, void (NetworkServices::*round)()) {
  auto timer = std::make_shared<CatchableTimer>(options_.round_interval, [self = shared_from_this(), round] {
    LifeTicket ticket(*self->life_);
    if (ticket) (self.get()->*round)();
  });
  timer->attach_to_queue(q_);
  {
    std::lock_guard lock(mutex_);
    if (life_->stopping()) return;
    slot = timer;
  }
  timer->start();
}

std::shared_ptr<NewsClient> NetworkServices::news_ws() const {
  std::lock_guard lock(mutex_);
  return news_ws_;
}

std::shared_ptr<CatchableThread> NetworkServices::news_thread() const {
  std::lock_guard lock(mutex_);
  return news_thread_;
}

std::uint64_t NetworkServices::news_generation() const {
  std::lock_guard lock(mutex_);
  return news_generation_;
}

std::shared_ptr<CatchableTimer> NetworkServices::news_getting_thread() const {
  std::lock_guard lock(mutex_);
  return news_getting_thread_;
}

Json NetworkServices::news_config() const {
  std::lock_guard lock(mutex_);
  return news_config_;
}

bool NetworkServices::first_time_to_handle_serial_port() const {
  std::lock_guard lock(mutex_);
  return first_time_to_handle_serial_port_;
}

std::vector<std::string> NetworkServices::temp_serial_list() const {
  std::lock_guard lock(mutex_);
  return temp_serial_list_;
}

}  // namespace qfu
