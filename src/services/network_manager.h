#pragma once
// The owner of the background services: the failure queue and its thread, the serial port
// watcher, the news connection and the catalogue refresh. One instance lives as long as the
// main window; every call here is made on the GUI thread, except the rounds that run on the
// manager's own timer threads.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "serial/port_lister.h"
#include "services/catchable_thread.h"
#include "services/catchable_timer.h"
#include "services/network_event.h"
#include "services/news_client.h"
#include "services/service_host.h"
#include "services/service_life.h"

namespace qfu {

// Seams for tests; the program uses the defaults.
struct NetworkManagerOptions {
  std::shared_ptr<PortLister> port_lister;               // nullptr: make_system_port_lister()
  std::chrono::milliseconds round_interval{1000};        // the gap between two rounds of a chain
  std::chrono::milliseconds reconnect_wait_bound{5000};  // how long run_tasks waits for the old news thread
};

class NetworkManager {
 public:
  explicit NetworkManager(ServiceHost& parent, NetworkManagerOptions options = {});
  // Ends the chains and the connections and waits until no worker is inside the manager any
  // more. Call it where no worker can be waiting for the caller (after the GUI thread stopped
  // taking hand-overs, or leave the manager to the end of the program).
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // The start-up block: the failure-queue thread, net.conf, the news thread, the first round of
  // the port watcher and of the catalogue refresh, then the success message; a failing step
  // skips the rest and prints the failure. The port watcher starts even when net.conf is
  // missing or broken. Never throws.
  void start_services(const std::filesystem::path& net_conf);

  // Failure queue.
  void detect_network_queue();
  void handle_network_queue();
  void wait_for_thread_end(CatchableThread& t);

  // News connection.
  void load_config(const std::filesystem::path& config_path);
  void run_tasks();
  void run_news_client();
  void get_news();

  // Serial port watcher.
  void detect_serial_port();
  void handle_serial_port();

  // Catalogue refresh.
  void detect_news();
  void handle_news();

  // State, for the window and for tests.
  std::shared_ptr<NetworkEventQueue> queue() const { return q_; }
  std::shared_ptr<NewsClient> news_ws() const;
  std::shared_ptr<CatchableThread> news_thread() const;
  std::shared_ptr<CatchableTimer> news_getting_thread() const;
  Json news_config() const;  // null: nothing
  bool first_time_to_handle_serial_port() const;
  std::vector<std::string> temp_serial_list() const;

 private:
  void run_news_client_of(std::uint64_t generation);
  void schedule_round(std::shared_ptr<CatchableTimer>& slot, void (NetworkManager::*round)());
  void print(const std::string& level, const std::string& msg);
  PortLister& port_lister();

  ServiceHost& parent_;
  NetworkManagerOptions options_;
  std::shared_ptr<NetworkEventQueue> q_ = std::make_shared<NetworkEventQueue>();
  std::shared_ptr<ServiceLife> life_ = std::make_shared<ServiceLife>();

  mutable std::mutex mutex_;
  bool queue_thread_started_ = false;
  bool first_time_to_handle_serial_port_ = true;
  std::vector<std::string> temp_serial_list_;
  std::shared_ptr<CatchableThread> news_thread_;
  std::uint64_t news_generation_ = 0;
  Json news_config_;
  std::shared_ptr<NewsClient> news_ws_;
  std::vector<std::weak_ptr<NewsClient>> clients_;  // every client still alive, for the end
  std::shared_ptr<CatchableTimer> serial_watching_thread_;
  std::shared_ptr<CatchableTimer> news_getting_thread_;
};

}  // namespace qfu
