#pragma once
// The serial ports present on this machine, by device name (such as COM3 or /dev/ttyUSB0).

#include <memory>
#include <string>
#include <vector>

namespace qfu {

class PortLister {
 public:
  virtual ~PortLister() = default;
  // The device names in the order the platform lists them; fails when the ports cannot be listed.
  virtual std::vector<std::string> list_ports() = 0;
};

// Lists through the platform's serial port enumeration.
std::unique_ptr<PortLister> make_system_port_lister();

}  // namespace qfu
