#include "services/network_manager.h"

#include <spdlog/spdlog.h>

#include "services/network_services.h"

namespace qfu {

NetworkManager::NetworkManager(ServiceHost& parent, NetworkManagerOptions options)
    : services_(std::make_shared<NetworkServices>(parent, std::move(options))) {}

NetworkManager::~NetworkManager() {
  if (!services_->stop())
    spdlog::warn("a background worker was still busy when the network manager ended");
}

void NetworkManager::start_services(const std::filesystem::path& net_conf) { services_->start_services(net_conf); }
void NetworkManager::reconnect_to_remote() { services_->reconnect_to_remote(); }

}  // namespace qfu
