#include "serial/extra_ports.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/side_file.h"
#include "serial/port_presence.h"

namespace qfu {

namespace {

#ifdef _WIN32
constexpr char list_separator = ';';
#else
constexpr char list_separator = ':';
#endif

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// The names on the side file's lines; a file that could not be read names nothing.
std::vector<std::string> names_in(const WholeFile& file) {
  std::vector<std::string> names;
  if (file.problem != WholeFile::Problem::none) return names;
  const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string name = trimmed(text.substr(start, end - start));
    if (!name.empty() && name.front() != '#') names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

std::vector<std::string> variable_names(std::string_view variable) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= variable.size();) {
    auto end = variable.find(list_separator, start);
    if (end == std::string_view::npos) end = variable.size();
    std::string name = trimmed(variable.substr(start, end - start));
    if (!name.empty()) names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

// The side file is looked at at every listing (once a second from the port watcher), but read
// again only when it may have changed (platform/side_file.h).
class ListerWithExtraPorts final : public PortLister {
 public:
  ListerWithExtraPorts(std::unique_ptr<PortLister> system, std::filesystem::path side_file)
      : system_(std::move(system)), side_file_(std::move(side_file)) {}

  std::vector<std::string> list_ports() override { return with_extra_ports(system_->list_ports(), named()); }

  // The system's ports with what the system tells of them, then the extra ones by device only.
  std::vector<PortInfo> list_port_infos() override {
    std::vector<PortInfo> ports = system_->list_port_infos();
    std::vector<std::string> system_devices;
    for (const auto& port : ports) system_devices.push_back(port.device);
    const std::size_t system_count = ports.size();
    std::vector<std::string> devices = with_extra_ports(std::move(system_devices), named());
    for (std::size_t i = system_count; i < devices.size(); ++i) ports.push_back(PortInfo{.device = std::move(devices[i])});
    return ports;
  }

 private:
  std::vector<std::string> named() {
    const char* variable = std::getenv(extra_ports_variable);
    std::vector<std::string> names = variable_names(variable ? variable : "");
    std::lock_guard lock(mutex_);
    const std::vector<std::string> in_file = names_in(side_file_.current());
    names.insert(names.end(), in_file.begin(), in_file.end());
    return names;
  }

  std::unique_ptr<PortLister> system_;
  std::mutex mutex_;  // over the side file's last read
  WatchedSideFile side_file_;
};

}  // namespace

// On Windows a device name such as COM5 is no file: it is present while the system defines it,
// and it is its own device.
std::filesystem::path port_device(const std::string& name) {
  if (!serial_port_present(name)) return {};
  std::error_code error;
  const std::filesystem::path path(name);
  auto device = std::filesystem::canonical(path, error);
  return error ? path : device;
}

std::vector<std::string> named_extra_ports(std::string_view variable, const std::filesystem::path& side_file) {
  std::vector<std::string> names = variable_names(variable);
  const std::vector<std::string> in_file = names_in(read_side_file(side_file));
  names.insert(names.end(), in_file.begin(), in_file.end());
  return names;
}

std::vector<std::string> with_extra_ports(std::vector<std::string> system_ports, const std::vector<std::string>& named) {
  if (named.empty()) return system_ports;
  std::vector<std::filesystem::path> offered_devices;
  for (const auto& port : system_ports) offered_devices.push_back(port_device(port));
  std::vector<std::string> ports = std::move(system_ports);
  for (const auto& name : named) {
    const auto device = port_device(name);
    if (device.empty()) continue;
    bool offered = false;
    for (std::size_t i = 0; i < ports.size() && !offered; ++i)
      offered = ports[i] == name || offered_devices[i] == device;
    if (offered) continue;
    ports.push_back(name);
    offered_devices.push_back(device);
  }
  return ports;
}

std::unique_ptr<PortLister> make_lister_with_extra_ports(std::unique_ptr<PortLister> system,
                                                         std::filesystem::path side_file) {
  return std::make_unique<ListerWithExtraPorts>(std::move(system), std::move(side_file));
}

}  // namespace qfu
