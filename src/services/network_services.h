#pragma once
// The background services themselves: the failure queue and its thread, the serial port watcher,
// the news connection and the catalogue refresh. Owned by the NetworkManager and shared with the
// worker threads, which keep it alive while they run, so that no worker outlives what it uses.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "workers/catchable_thread.h"
#include "workers/catchable_timer.h"
#include "services/network_event.h"
#include "services/network_manager_options.h"
#include "services/news_client.h"
#include "services/service_host.h"
#include "services/service_life.h"

namespace qfu {

namespace test {
class NetworkManagerProbe;
}

class NetworkServices : public std::enable_shared_from_this<NetworkServices> {
 public:
  NetworkServices(ServiceHost& parent, NetworkManagerOptions options);
  NetworkServices(const NetworkServices&) = delete;
  NetworkServices& operator=(const NetworkServices&) = delete;

  // Ends the chains and the connections; waits up to options.shutdown_wait_bound until no worker
  // is inside any more. False when some worker is still inside (one waiting for a hand-over that
  // never comes).
  bool stop();

  void start_services(const std::filesystem::path& net_conf);

  // Failure queue.
  void detect_network_queue();
  void handle_network_queue();
  void wait_for_thread_end(CatchableThread& t);

  // News connection.
  // Reads net.conf into the news settings; throws Failure with the line's text ("broken network
  // profile") when it is broken, NetConfMissing when it is not there.
  void load_config(const std::filesystem::path& config_path);
  // Who starts a news thread: start-up says "Connecting...", a click "Reconnecting...", once
  // the first connection has been made.
  enum class NewsStart { start_up, click };
  // Ends the current news thread (closing its connection, or giving up its attempt or its wait)
  // and starts a new one, which connects at once.
  void run_tasks(NewsStart start = NewsStart::click);
  void get_news();
  // "Reconnect to remote" off the GUI thread; see NetworkManager::reconnect_to_remote.
  void reconnect_to_remote();

  // Serial port watcher.
  void detect_serial_port();
  void handle_serial_port();

  // Catalogue refresh.
  void detect_news();
  void handle_news();

 private:
  // The rounds' state; the services' tests read it through their probe.
  friend class test::NetworkManagerProbe;
  std::shared_ptr<NetworkEventQueue> queue() const { return q_; }
  std::shared_ptr<NewsClient> news_ws() const;
  std::shared_ptr<CatchableThread> news_thread() const;
  std::uint64_t news_generation() const;
  std::shared_ptr<CatchableTimer> news_getting_thread() const;
  Json news_config() const;  // null: nothing
  bool first_time_to_handle_serial_port() const;
  std::vector<std::string> temp_serial_list() const;

  // The news thread: connects, runs the connection, and tries again by itself after a drop or a
  // failed attempt, until a newer thread replaces it or the manager stops.
  void run_news_client_of(std::uint64_t generation, NewsStart start);
  // The newest news thread's generation, and the manager not stopping.
  bool news_thread_current(std::uint64_t generation) const;
  // Waits `wait` before the next attempt; false (at once) when the thread is no longer current.
  bool wait_for_retry(std::uint64_t generation, std::chrono::milliseconds wait);
  // A line of the news connection, through the failure queue.
  void say(const std::string& level, const std::string& line);
  void report_failure(const std::string& text);
  // Starts the catalogue refresh when none runs: never started, or ended by a failed round.
  void revive_news_refresh();
  // Claims the start of the catalogue refresh; false when one runs already.
  bool claim_news_refresh();
  // The catalogue display: a pass of its own after a list arrived changed, and the showing
  // that it and the rounds share.
  void lists_arrived();
  void start_arrival_pass();
  void show_lists();
  void schedule_round(std::shared_ptr<CatchableTimer>& slot, void (NetworkServices::*round)());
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
  std::condition_variable retry_wake_;  // on mutex_: a newer news thread, or the stop
  std::filesystem::path net_conf_;      // as start-up read it; "Reconnect to remote" reads it again
  Json news_config_;
  std::shared_ptr<NewsClient> news_ws_;
  std::vector<std::weak_ptr<NewsClient>> clients_;  // every client still alive, for the end
  std::shared_ptr<CatchableTimer> serial_watching_thread_;
  std::shared_ptr<CatchableTimer> news_getting_thread_;
  bool news_refresh_started_ = false;
  bool news_refresh_ended_ = false;
  std::uint64_t news_refresh_epoch_ = 0;  // counts the starts of the refresh
  // The news list the board shows in full; only the rounds touch it, one at a time.
  std::shared_ptr<const Json> shown_news_;  // a round failed and started no successor
  // One showing at a time; the lists last shown in full, as the client holds them.
  std::mutex display_mutex_;
  std::shared_ptr<const FirmwareList> shown_firmwares_;
  std::atomic<bool> arrival_pending_{false};
  std::exception_ptr arrival_failure_;  // met by a pass after an arrival, for the next round
  std::uint64_t arrival_failure_epoch_ = 0;  // of the refresh it was met in; another's is dropped
  std::mutex reconnect_mutex_;       // one reconnect at a time, in the order of the clicks
};

}  // namespace qfu
