#pragma once
// Whether a serial port of a given device name is present now, without opening it.

#include <string>

namespace qfu {

// POSIX: the device path exists. Windows: the device name (such as COM3, also written \\.\COM3)
// is defined. "Empty" and the empty name are never present.
bool serial_port_present(const std::string& name);

}  // namespace qfu
