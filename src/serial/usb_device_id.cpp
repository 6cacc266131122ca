#include "serial/usb_device_id.h"

#include <algorithm>
#include <cctype>

namespace qfu {

namespace {

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::optional<std::uint16_t> hex4(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (!std::isxdigit(byte)) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(byte) ? byte - '0' : std::toupper(byte) - 'A' + 10);
  }
  return static_cast<std::uint16_t>(value);
}

// The value after "<name>_" where the name starts one of the "\"- or "&"-separated fields.
std::optional<std::uint16_t> field_value(std::string_view id, std::string_view name) {
  for (std::size_t start = 0; start < id.size();) {
    auto end = id.find_first_of("\\&", start);
    if (end == std::string_view::npos) end = id.size();
    const auto field = id.substr(start, end - start);
    if (field.size() > name.size() && same_letters(field.substr(0, name.size()), name) && field[name.size()] == '_')
      return hex4(field.substr(name.size() + 1));
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string_view device_id_enumerator(std::string_view id) { return id.substr(0, id.find('\\')); }

bool same_enumerator(std::string_view a, std::string_view b) { return same_letters(a, b); }

std::optional<UsbId> usb_id_in_device_id(std::string_view id) {
  const auto vendor = field_value(id, "VID");
  const auto product = field_value(id, "PID");
  if (!vendor || !product) return std::nullopt;
  return UsbId{*vendor, *product};
}

std::optional<UsbDeviceNode> usb_device_node(std::string_view instance_id) {
  const auto first = instance_id.find('\\');
  if (first == std::string_view::npos || !same_letters(instance_id.substr(0, first), "USB")) return std::nullopt;
  const auto second = instance_id.find('\\', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto device = instance_id.substr(first + 1, second - first - 1);
  const auto instance = instance_id.substr(second + 1);
  const auto id = usb_id_in_device_id(device);
  if (!id) return std::nullopt;
  UsbDeviceNode node{.usb_id = *id};
  for (std::size_t start = 0; start <= device.size();) {
    auto end = device.find('&', start);
    if (end == std::string_view::npos) end = device.size();
    if (same_letters(device.substr(start, std::min<std::size_t>(3, end - start)), "MI_")) node.is_interface = true;
    start = end + 1;
  }
  if (!instance.empty() && instance.find_first_of("&\\") == std::string_view::npos) node.serial = instance;
  return node;
}

std::string without_port_name(std::string_view friendly_name, std::string_view port_name) {
  const std::string suffix = " (" + std::string(port_name) + ")";
  if (friendly_name.size() > suffix.size() &&
      same_letters(friendly_name.substr(friendly_name.size() - suffix.size()), suffix))
    friendly_name.remove_suffix(suffix.size());
  return std::string(friendly_name);
}

}  // namespace qfu
