#include "serial/port_info.h"

#include <cstdio>
#include <iterator>
#include <vector>

namespace qfu {

namespace {

// The text with each control character (C0, DEL, and C1 as UTF-8 writes it) as a blank.
std::string shown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string field(const std::string& text) { return text.empty() ? "-" : shown(text); }

const char* kind_phrase(PortKind kind) {
  switch (kind) {
    case PortKind::usb: return "USB serial port";
    case PortKind::native: return "native serial port";
    case PortKind::bluetooth: return "Bluetooth serial port";
    case PortKind::virtual_port: return "virtual serial port";
    case PortKind::unknown: break;
  }
  return "";
}

}  // namespace

const char* port_kind_name(PortKind kind) {
  switch (kind) {
    case PortKind::usb: return "usb";
    case PortKind::native: return "native";
    case PortKind::bluetooth: return "bluetooth";
    case PortKind::virtual_port: return "virtual";
    case PortKind::unknown: break;
  }
  return "unknown";
}

std::string usb_id_text(UsbId id) {
  char text[10];
  std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(id.vendor), static_cast<unsigned>(id.product));
  return text;
}

std::string port_info_line(const PortInfo& port) {
  const std::string fields[] = {shown(port.device),
                                port_kind_name(port.kind),
                                port.usb_id ? usb_id_text(*port.usb_id) : "-",
                                field(port.usb_serial),
                                field(port.manufacturer),
                                field(port.description)};
  std::string line = fields[0];
  for (std::size_t i = 1; i < std::size(fields); ++i) line += '\t' + fields[i];
  return line;
}

std::string port_summary(const PortInfo& port) {
  std::vector<std::string> parts;
  if (!port.description.empty()) {
    parts.push_back(shown(port.description));
  } else if (!port.manufacturer.empty()) {
    parts.push_back(shown(port.manufacturer));
  } else if (*kind_phrase(port.kind)) {
    parts.emplace_back(kind_phrase(port.kind));
  }
  if (!port.usb_serial.empty()) parts.push_back("serial " + shown(port.usb_serial));
  if (port.usb_id) parts.push_back("USB " + usb_id_text(*port.usb_id));
  std::string summary;
  for (const auto& part : parts) {
    if (!summary.empty()) summary += ", ";
    summary += part;
  }
  return summary;
}

}  // namespace qfu
