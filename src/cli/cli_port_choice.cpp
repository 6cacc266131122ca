#include "cli/cli_port_choice.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>

#include "cli/cli_flash.h"
#include "serial/extra_ports.h"
#include "serial/port_selector.h"
#include "serial/preferred_port.h"

namespace qfu {
namespace {

// Whether two names lead to one port: the same name, or links to the same device.
bool same_port(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto device = port_device(a);
  return !device.empty() && device == port_device(b);
}

std::string names_of(const std::vector<std::string>& ports) {
  std::string names;
  for (const auto& name : ports) names += (names.empty() ? "" : ", ") + name;
  return names;
}

std::string default_port(PortLister& lister) {
  std::vector<std::string> ports;
  try {
    ports = lister.list_ports();
  } catch (const std::exception& e) {
    spdlog::warn("cannot list serial ports: {}", e.what());
  }
  if (ports.empty()) return no_port_listed;
  const char* preferred = std::getenv(preferred_port_variable);
  if (auto index = preferred_port_index(ports, preferred ? preferred : "")) return ports[*index];
  if (ports.size() == 1) return ports.front();
  throw PortRefusal(PortRefusalKind::ambiguous, std::to_string(ports.size()) + " ports are listed: " +
                                                    names_of(ports) + "; choose one with --port");
}

std::vector<std::string> all_ports_but_skipped(const CliOptions& options, PortLister& lister) {
  const auto listed = lister.list_port_infos();
  std::vector<std::string> skipped;
  for (const auto& text : options.skip_ports) skipped.push_back(resolve_port(parse_port_selector(text), listed));
  for (const auto& skip : skipped) {
    const bool named = std::any_of(listed.begin(), listed.end(), [&](const PortInfo& p) { return same_port(p.device, skip); });
    if (!named) throw PortRefusal(PortRefusalKind::no_match, "--skip-port " + skip + " is not listed");
  }
  std::vector<std::string> ports;
  for (const auto& port : listed)
    if (std::none_of(skipped.begin(), skipped.end(), [&](const std::string& s) { return same_port(port.device, s); }))
      ports.push_back(port.device);
  if (ports.empty())
    throw PortRefusal(PortRefusalKind::no_match,
                      listed.empty() ? "no port is listed" : "no port is listed but those skipped");
  return ports;
}

}  // namespace

std::vector<std::string> chosen_ports(const CliOptions& options, PortLister& lister) {
  if (options.all_ports) return all_ports_but_skipped(options, lister);
  if (options.ports.empty()) return {default_port(lister)};
  std::vector<std::string> ports;
  for (const auto& text : options.ports) {
    const std::string port = select_port(text, lister);
    for (const auto& earlier : ports)
      if (same_port(earlier, port)) throw UsageError("port " + port + " is named twice");
    ports.push_back(port);
  }
  return ports;
}

}  // namespace qfu
