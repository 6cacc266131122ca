#pragma once
// What the system tells of one serial port besides its device name: a description, the USB
// adapter's vendor and product ids and serial number, its manufacturer, and what kind of port it
// is. Each is there only where the system knows it; a port named by the user (extra_ports.h)
// carries its device only.

#include <cstdint>
#include <optional>
#include <string>

namespace qfu {

enum class PortKind { unknown, usb, native, bluetooth, virtual_port };

// The USB vendor and product ids, as the USB device descriptor holds them.
struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  friend bool operator==(const UsbId&, const UsbId&) = default;
};

struct PortInfo {
  // (Every member has an initializer, so that a designated initializer may leave any out.)
  std::string device{};        // the name the port is listed and opened by: /dev/ttyUSB0, COM3
  std::string description{};   // such as "USB-Serial CH340"; empty when unknown
  std::optional<UsbId> usb_id{};
  std::string usb_serial{};    // the USB serial number, exactly as the device gives it; empty when none
  std::string manufacturer{};  // empty when unknown
  PortKind kind = PortKind::unknown;
  friend bool operator==(const PortInfo&, const PortInfo&) = default;
};

// "usb", "native", "bluetooth", "virtual", "unknown".
const char* port_kind_name(PortKind kind);

// The ids as four lower-case hex digits each: "1a86:7523".
std::string usb_id_text(UsbId id);

// One port's line of a long listing: six fields separated by a tab, in this order
//   device  kind  vendor:product  serial  manufacturer  description
// where an unknown field is "-"; for example
//   /dev/ttyUSB0<TAB>usb<TAB>1a86:7523<TAB>5A7B<TAB>QinHeng Electronics<TAB>USB-Serial CH340
//   /dev/ttyS0<TAB>native<TAB>-<TAB>-<TAB>-<TAB>-
// The texts come from the device itself (USB strings): a control character in one (a tab, a line
// break, an escape) is shown as a blank, so that each port stays one line of six fields and a
// terminal shows the text as text.
std::string port_info_line(const PortInfo& port);

// What a log line may add after the device name, such as
//   "USB-Serial CH340, serial 5A7B, USB 1a86:7523"
// the description (else the manufacturer, else the kind of port), the serial number and the ids,
// those known; empty when nothing is known but the device. Control characters as above.
std::string port_summary(const PortInfo& port);

}  // namespace qfu
