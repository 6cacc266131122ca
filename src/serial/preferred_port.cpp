#include "serial/preferred_port.h"

#include <cstdlib>

#include "serial/extra_ports.h"

namespace qfu {

std::optional<std::size_t> preferred_port_index(const std::vector<std::string>& offered, std::string_view preferred) {
  const auto first = preferred.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string name(preferred.substr(first, preferred.find_last_not_of(" \t\r\n") - first + 1));
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (offered[i] == name) return i;
  const auto device = port_device(name);
  if (device.empty()) return std::nullopt;
  for (std::size_t i = 0; i < offered.size(); ++i)
    if (port_device(offered[i]) == device) return i;
  return std::nullopt;
}

std::size_t port_to_choose(const std::vector<std::string>& offered) {
  const char* preferred = std::getenv(preferred_port_variable);
  return preferred_port_index(offered, preferred ? preferred : "").value_or(0);
}

}  // namespace qfu
