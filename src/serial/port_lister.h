#pragma once
// The serial ports present on this machine, by device name (such as COM3 or /dev/ttyUSB0).

#include <memory>
#include <string>
#include <vector>

#include "serial/port_info.h"

namespace qfu {

class PortLister {
 public:
  virtual ~PortLister() = default;
  // The device names in the order the platform lists them; fails when the ports cannot be listed.
  virtual std::vector<std::string> list_ports() = 0;
  // The same ports, in the same order, with what the system tells of each (port_info.h); fails
  // as list_ports() does. This one gives the devices of list_ports() and nothing more.
  virtual std::vector<PortInfo> list_port_infos();
};

// Lists through the platform's serial port enumeration.
std::unique_ptr<PortLister> make_system_port_lister();

}  // namespace qfu
