// The serial port watcher: once a second the present ports are listed, offered in the port
// selector, and a selected port that went away is replaced by the first one offered. While the
// selector holds no port ("Empty": at start, or after every port had gone), the port chosen is
// the preferred one when it is offered (serial/preferred_port.h).

#include <algorithm>

#include "serial/preferred_port.h"
#include "services/network_services.h"

namespace qfu {

PortLister& NetworkServices::port_lister() {
  std::lock_guard lock(mutex_);
  // The program gives its lister (the system's ports and the extra ports that the user names).
  if (!options_.port_lister) options_.port_lister = make_system_port_lister();
  return *options_.port_lister;
}

void NetworkServices::detect_serial_port() {
  handle_serial_port();
  schedule_round(serial_watching_thread_, &NetworkServices::detect_serial_port);
}

void NetworkServices::handle_serial_port() {
  std::vector<std::string> ports = port_lister().list_ports();
  {
    std::lock_guard lock(mutex_);
    temp_serial_list_ = ports;
  }
  parent_.set_serial_list(ports);
  {
    std::lock_guard lock(mutex_);
    if (first_time_to_handle_serial_port_) {
      first_time_to_handle_serial_port_ = false;
      return;  // the first round leaves the selector at "Empty"
    }
  }
  parent_.set_port_values(ports.empty() ? std::vector<std::string>{"Empty"} : ports);
  const std::vector<std::string> values = parent_.port_values();
  const std::string selected = parent_.port_item();
  if (std::find(values.begin(), values.end(), selected) != values.end()) return;
  parent_.close_connection();
  parent_.select_port(selected == "Empty" ? port_to_choose(values) : 0);
}

}  // namespace qfu
