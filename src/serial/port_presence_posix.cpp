#include <sys/stat.h>

#include "serial/port_presence.h"

namespace qfu {

bool serial_port_present(const std::string& name) {
  if (name.empty() || name == "Empty") return false;
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0;
}

}  // namespace qfu
