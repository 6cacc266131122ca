#include "services/network_manager.h"

#include <thread>

#include <spdlog/spdlog.h>

#include "platform/failure.h"
#include "services/worker_failure.h"

namespace qfu {

NetworkManager::NetworkManager(ServiceHost& parent, NetworkManagerOptions options)
    : parent_(parent), options_(std::move(options)) {}

NetworkManager::~NetworkManager() {
  life_->begin_stop();
  {
    std::lock_guard lock(mutex_);
    if (serial_watching_thread_) serial_watching_thread_->cancel();
    if (news_getting_thread_) news_getting_thread_->cancel();
    for (auto& weak : clients_)
      if (auto client = weak.lock()) client->abandon();
  }
  q_->close();
  life_->wait_until_empty();
}

void NetworkManager::start_services(const std::filesystem::path& net_conf) {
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
    run_tasks();
    detect_serial_port();
    detect_news();
    print("success", "Connecting remote end successfully!\n");
  } catch (...) {
    print("error", "Network manager setup failed! Details: " + failure_text(std::current_exception()) + "\n");
  }
}

void NetworkManager::print(const std::string& level, const std::string& msg) {
  try {
    parent_.output_to_panel(level, msg);
  } catch (const std::exception& e) {
    spdlog::error("cannot print on the output panel: {}", e.what());
  }
}

void NetworkManager::detect_network_queue() {
  {
    std::lock_guard lock(mutex_);
    if (queue_thread_started_) return;
    queue_thread_started_ = true;
  }
  std::thread([this, life = life_] {
    LifeTicket ticket(*life);
    if (ticket) handle_network_queue();
  }).detach();
}

void NetworkManager::handle_network_queue() {
  // Runs until the manager goes away (the queue is closed then).
  while (auto event = q_->pop()) {
    if (event->type != "exception") continue;
    print("error", "Subthread error! Details: " + event->body_text + "\n");
  }
}

void NetworkManager::wait_for_thread_end(CatchableThread& t) { t.wait_until_not_run(); }

void NetworkManager::schedule_round(std::shared_ptr<CatchableTimer>& slot, void (NetworkManager::*round)()) {
  auto timer = std::make_shared<CatchableTimer>(options_.round_interval, [this, round, life = life_] {
    LifeTicket ticket(*life);
    if (ticket) (this->*round)();
  });
  timer->attach_to_host(*this);
  {
    std::lock_guard lock(mutex_);
    if (life_->stopping()) return;
    slot = timer;
  }
  timer->start();
}

std::shared_ptr<NewsClient> NetworkManager::news_ws() const {
  std::lock_guard lock(mutex_);
  return news_ws_;
}

std::shared_ptr<CatchableThread> NetworkManager::news_thread() const {
  std::lock_guard lock(mutex_);
  return news_thread_;
}

std::shared_ptr<CatchableTimer> NetworkManager::news_getting_thread() const {
  std::lock_guard lock(mutex_);
  return news_getting_thread_;
}

Json NetworkManager::news_config() const {
  std::lock_guard lock(mutex_);
  return news_config_;
}

bool NetworkManager::first_time_to_handle_serial_port() const {
  std::lock_guard lock(mutex_);
  return first_time_to_handle_serial_port_;
}

std::vector<std::string> NetworkManager::temp_serial_list() const {
  std::lock_guard lock(mutex_);
  return temp_serial_list_;
}

}  // namespace qfu
