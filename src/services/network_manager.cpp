#include "services/network_manager.h"

#include <spdlog/spdlog.h>

#include "services/network_services.h"

namespace qfu {

NetworkManager::NetworkManager(ServiceHost& parent, NetworkManagerOptions options)
    : shutdown_wait_bound_(options.shutdown_wait_bound),
      services_(std::make_shared<NetworkServices>(parent, std::move(options))) {}

NetworkManager::~NetworkManager() {
  if (!services_->stop(shutdown_wait_bound_))
    spdlog::warn("a background worker was still busy when the network manager ended");
}

void NetworkManager::start_services(const std::filesystem::path& net_conf) { services_->start_services(net_conf); }
void NetworkManager::detect_network_queue() { services_->detect_network_queue(); }
void NetworkManager::handle_network_queue() { services_->handle_network_queue(); }
void NetworkManager::wait_for_thread_end(CatchableThread& t) { services_->wait_for_thread_end(t); }
void NetworkManager::load_config(const std::filesystem::path& config_path) { services_->load_config(config_path); }
void NetworkManager::run_tasks() { services_->run_tasks(); }
void NetworkManager::run_news_client() { services_->run_news_client(); }
void NetworkManager::get_news() { services_->get_news(); }
void NetworkManager::reconnect_to_remote() { services_->reconnect_to_remote(); }
void NetworkManager::detect_serial_port() { services_->detect_serial_port(); }
void NetworkManager::handle_serial_port() { services_->handle_serial_port(); }
void NetworkManager::detect_news() { services_->detect_news(); }
void NetworkManager::handle_news() { services_->handle_news(); }

std::shared_ptr<NetworkEventQueue> NetworkManager::queue() const { return services_->queue(); }
std::shared_ptr<NewsClient> NetworkManager::news_ws() const { return services_->news_ws(); }
std::shared_ptr<CatchableThread> NetworkManager::news_thread() const { return services_->news_thread(); }
std::shared_ptr<CatchableTimer> NetworkManager::news_getting_thread() const { return services_->news_getting_thread(); }
Json NetworkManager::news_config() const { return services_->news_config(); }
bool NetworkManager::first_time_to_handle_serial_port() const { return services_->first_time_to_handle_serial_port(); }
std::vector<std::string> NetworkManager::temp_serial_list() const { return services_->temp_serial_list(); }

}  // namespace qfu
