#include "serial/port_lister.h"

namespace qfu {

std::vector<PortInfo> PortLister::list_port_infos() {
  std::vector<PortInfo> ports;
  for (auto& device : list_ports()) ports.push_back(PortInfo{.device = std::move(device)});
  return ports;
}

}  // namespace qfu
