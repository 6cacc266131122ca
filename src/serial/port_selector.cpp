#include "serial/port_selector.h"

#include <charconv>

namespace qfu {

namespace {

constexpr std::string_view serial_prefix = "usb-serial:";
constexpr std::string_view usb_prefix = "usb:";

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// A number of the given base written with digits only (no sign, blank or "0x"), or nothing.
template <typename Number>
std::optional<Number> number_in(std::string_view text, int base, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

[[noreturn]] void refuse_usage(std::string_view text, std::string_view forms) {
  throw PortRefusal(PortRefusalKind::usage,
                    "port selector " + std::string(text) + " is malformed: use " + std::string(forms));
}

std::string joined(const std::vector<const PortInfo*>& ports) {
  std::string text;
  for (const auto* port : ports) {
    if (!text.empty()) text += ", ";
    text += port->device;
  }
  return text;
}

// "usb:1a86:7523 matches 2 ports: /dev/ttyUSB0, /dev/ttyUSB1", "... matches 1 port: /dev/ttyUSB0"
std::string matches_text(std::string_view selector, const std::vector<const PortInfo*>& matches) {
  const std::string count = matches.size() == 1 ? "1 port" : std::to_string(matches.size()) + " ports";
  return std::string(selector) + " matches " + count + ": " + joined(matches);
}

}  // namespace

PortRefusal::PortRefusal(PortRefusalKind kind, const std::string& text, std::source_location where)
    : Failure(text, where), kind_(kind) {}

PortSelector parse_port_selector(std::string_view text) {
  PortSelector selector{.text = std::string(text)};
  if (starts_with(text, serial_prefix)) {
    selector.form = PortSelector::Form::usb_serial;
    selector.serial = text.substr(serial_prefix.size());
    if (selector.serial.empty()) refuse_usage(text, "usb-serial:SERIAL");
    return selector;
  }
  if (!starts_with(text, usb_prefix)) return selector;
  selector.form = PortSelector::Form::usb_id;
  const auto parts = split(text.substr(usb_prefix.size()), ':');
  const auto vendor = number_in<std::uint16_t>(parts[0], 16, 4);
  const auto product = parts.size() > 1 ? number_in<std::uint16_t>(parts[1], 16, 4) : std::nullopt;
  const auto index = parts.size() > 2 ? number_in<std::size_t>(parts[2], 10, 4) : std::nullopt;
  if (parts.size() > 3 || !vendor || !product || (parts.size() == 3 && (!index || *index == 0)))
    refuse_usage(text, "usb:VID:PID or usb:VID:PID:N (VID and PID in hex, N counted from 1)");
  selector.usb_id = UsbId{*vendor, *product};
  selector.index = index;
  return selector;
}

std::string resolve_port(const PortSelector& selector, const std::vector<PortInfo>& ports) {
  using Form = PortSelector::Form;
  if (selector.form == Form::device) return selector.text;
  std::vector<const PortInfo*> matches;
  for (const auto& port : ports) {
    const bool match = selector.form == Form::usb_serial ? port.usb_serial == selector.serial
                                                         : port.usb_id == selector.usb_id;
    if (match) matches.push_back(&port);
  }
  if (matches.empty()) throw PortRefusal(PortRefusalKind::no_match, "no port matches " + selector.text);
  if (selector.index) {
    if (*selector.index <= matches.size()) return matches[*selector.index - 1]->device;
    // The selector without its ":N".
    const std::string_view all = std::string_view(selector.text).substr(0, selector.text.rfind(':'));
    throw PortRefusal(PortRefusalKind::no_match, "no port matches " + selector.text + "; " + matches_text(all, matches));
  }
  if (matches.size() == 1) return matches[0]->device;
  if (selector.form == Form::usb_serial)
    throw PortRefusal(PortRefusalKind::ambiguous, matches_text(selector.text, matches) + "; name one by its device");
  throw PortRefusal(PortRefusalKind::ambiguous,
                    matches_text(selector.text, matches) + "; add :N or use usb-serial:SERIAL");
}

std::string select_port(std::string_view text, PortLister& lister) {
  const PortSelector selector = parse_port_selector(text);
  if (selector.form == PortSelector::Form::device) return selector.text;
  return resolve_port(selector, lister.list_port_infos());
}

}  // namespace qfu
