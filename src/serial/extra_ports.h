#pragma once
// Extra ports: serial devices that the system's listing misses (a pseudo-terminal of a line
// bridge, a serial-over-network device, the simulated machine), named by the user. They are
// offered after the system's ports, in the order named, each only while its device exists.
//
// They are named in two places, looked at anew at every listing:
// - the environment variable QFU_EXTRA_PORTS: a list of device paths separated like the search
//   path (":" on POSIX, ";" on Windows);
// - the side file extra-ports.conf: one device path a line; blank lines and lines starting with
//   "#" are skipped. It is the program folder's, or, for an installed program that the user
//   cannot write, the one in the user's config folder when that is there (platform/side_files.h).
//   It is read as a side file (platform/side_file.h): anything but a regular file of at most
//   side_file_limit bytes names nothing. A lister reads it again only when it may have changed.
// The variable's names come first, then the file's.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port_lister.h"

namespace qfu {

inline constexpr const char* extra_ports_variable = "QFU_EXTRA_PORTS";
inline constexpr const char* extra_ports_file = "extra-ports.conf";

// The device a port name leads to, links followed; empty when there is none. What is offered and
// opened is the name itself (a link's own path), never the device it leads to.
std::filesystem::path port_device(const std::string& name);

// The names held by the variable's text and by the side file's lines, in that order. A missing or
// unreadable file names nothing. The file is read at each call.
std::vector<std::string> named_extra_ports(std::string_view variable, const std::filesystem::path& side_file);

// The system's list followed by every named port whose device exists (a link is followed to its
// device) and that is not already offered, by name or by the device it leads to.
std::vector<std::string> with_extra_ports(std::vector<std::string> system_ports, const std::vector<std::string>& named);

// A lister that adds the extra ports named by the variable and by `side_file` to what `system`
// lists. Its list_port_infos() keeps what `system` tells of its ports; an extra port carries its
// device only.
std::unique_ptr<PortLister> make_lister_with_extra_ports(std::unique_ptr<PortLister> system,
                                                         std::filesystem::path side_file);

}  // namespace qfu
