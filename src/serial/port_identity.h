#pragma once
// What Windows' device data tells of its COM ports (Windows only).

#ifdef _WIN32

#include <string>
#include <vector>

#include "serial/port_info.h"

namespace qfu {

// The ports named by `devices` (COM3 ...), in that order, each with what the device data of the
// Ports class tells of the device whose "PortName" it is. A port that has none (Wine's, a port
// that the data does not know) carries its device only; a failure to read the data is no failure.
std::vector<PortInfo> with_port_identities(const std::vector<std::string>& devices);

}  // namespace qfu

#endif
