#include <windows.h>

#include "serial/port_presence.h"

namespace qfu {

bool serial_port_present(const std::string& name) {
  std::string device = name.rfind("\\\\.\\", 0) == 0 ? name.substr(4) : name;
  if (device.empty() || device == "Empty") return false;
  char target[512];
  return QueryDosDeviceA(device.c_str(), target, sizeof target) != 0;
}

}  // namespace qfu
