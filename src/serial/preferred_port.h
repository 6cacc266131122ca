#pragma once
// The preferred port: the one the variable QFU_PORT names, chosen first among the offered ports
// when it is one of them, so that a rehearsal (scripts/run) or a bench with a virtual machine's
// /dev/ttyS0 listed before the machine's own port starts on the right one. It only chooses among
// what is offered: a preferred port that is not offered is ignored.
//
// It is looked at where a port is chosen for the user: the window's first selection (the port
// watcher's, while the selector holds no port) and the command line's default port.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qfu {

inline constexpr const char* preferred_port_variable = "QFU_PORT";

// The place in `offered` of the port that `preferred` names: the offered port of that very name,
// else the first offered one that leads to the same device (links followed), as a link such as
// /dev/serial/by-id/... names the /dev/ttyUSB0 that the system lists. None when `preferred` is
// empty (blanks around it do not count) or names no offered port.
std::optional<std::size_t> preferred_port_index(const std::vector<std::string>& offered, std::string_view preferred);

// The same for the variable's value now; the first offered port when it names none of them.
// `offered` must not be empty.
std::size_t port_to_choose(const std::vector<std::string>& offered);

}  // namespace qfu
