#pragma once
// The owner of the background services: the failure queue and its thread, the serial port
// watcher, the news connection and the catalogue refresh. One instance lives as long as the
// main window; every call here is made on the GUI thread, while the rounds run on the services'
// own timer threads. The services are shared with those threads, so a worker never outlives
// what it uses; the manager's end stops them all.

#include <filesystem>
#include <memory>

#include "services/network_manager_options.h"
#include "services/service_host.h"

namespace qfu {

class NetworkServices;
namespace test {
class NetworkManagerProbe;
}

class NetworkManager {
 public:
  explicit NetworkManager(ServiceHost& parent, NetworkManagerOptions options = {});
  // Ends the chains and the connections, and waits (up to options.shutdown_wait_bound) until no
  // worker is busy any more; a worker still waiting for a hand-over to the GUI thread then is
  // left to end by itself and touches nothing of the manager's but the host.
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  // The start-up block: the failure-queue thread, net.conf, the news thread, the first round of
  // the port watcher and of the catalogue refresh; a failing step skips the rest and prints
  // "Network manager setup failed! Details: " and its text, a missing net.conf "No news server is
  // configured: write its address into " and its path. The port watcher starts even when
  // net.conf is missing or broken. Never throws. The news thread says "Connecting remote end
  // successfully!\n" once its connection is made; a connection that drops or cannot be made is
  // tried again by itself (see NetworkManagerOptions), saying so once, and "Reconnecting remote
  // end successfully!\n" once it is back.
  void start_services(const std::filesystem::path& net_conf);

  // The command of "Reconnect to remote", called on the GUI thread and returning at once: a
  // worker reads net.conf again (missing or broken: it says so as start-up does, and nothing
  // else changes), closes the open connection, waits (bounded) for its news thread to end, and
  // starts a new one that connects at once, ending any wait for an automatic attempt; once the
  // connection is made it says "Reconnecting remote end successfully!\n" and starts the catalogue
  // refresh again if a failed round had ended it. Clicks are carried out one after the other.
  void reconnect_to_remote();

 private:
  // The services' tests reach the single steps and the state through it.
  friend class test::NetworkManagerProbe;

  std::shared_ptr<NetworkServices> services_;
};

}  // namespace qfu
