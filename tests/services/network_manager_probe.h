#pragma once
// The services' tests' one way into a NetworkManager: the single steps that start-up and the
// rounds run, and the state the rounds keep. The window uses only the manager's own surface.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "workers/catchable_thread.h"
#include "workers/catchable_timer.h"
#include "services/network_manager.h"
#include "services/network_services.h"
#include "workers/worker_failure.h"

namespace qfu::test {

class NetworkManagerProbe {
 public:
  explicit NetworkManagerProbe(NetworkManager& manager) : s_(*manager.services_) {}

  // Steps.
  void detect_network_queue() { s_.detect_network_queue(); }
  void wait_for_thread_end(CatchableThread& t) { s_.wait_for_thread_end(t); }
  void run_tasks() { s_.run_tasks(); }
  void get_news() { s_.get_news(); }
  void detect_serial_port() { s_.detect_serial_port(); }
  // Attaches a worker to the manager's failure queue, as the services attach their own.
  void attach(WorkerRecord& worker) { worker.attach_to_queue(s_.queue()); }

  // State.
  std::shared_ptr<NetworkEventQueue> queue() const { return s_.queue(); }
  std::shared_ptr<NewsClient> news_ws() const { return s_.news_ws(); }
  std::shared_ptr<CatchableThread> news_thread() const { return s_.news_thread(); }
  // How many news threads have been started: start-up's, then one for each click carried out.
  std::uint64_t news_generation() const { return s_.news_generation(); }
  std::shared_ptr<CatchableTimer> news_getting_thread() const { return s_.news_getting_thread(); }
  bool first_time_to_handle_serial_port() const { return s_.first_time_to_handle_serial_port(); }
  std::vector<std::string> temp_serial_list() const { return s_.temp_serial_list(); }

 private:
  NetworkServices& s_;
};

}  // namespace qfu::test
