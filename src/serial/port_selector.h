#pragma once
// Which port a --port text names. Besides a device name, as always, a port may be named by what
// its USB adapter tells, which stays the same when the adapter is plugged in elsewhere:
//
//   usb-serial:SERIAL   the port whose USB serial number is SERIAL, exactly (letter case counts)
//   usb:VID:PID         the port of the USB adapter with these vendor and product ids, in hex of
//                       one to four digits, letter case blind
//   usb:VID:PID:N       the N-th such port (counted from 1) in the order the ports are listed
//
// Any other text is a device name, taken as it is. A selector names one port or is refused:
// it never picks one of several.

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "serial/port_info.h"
#include "serial/port_lister.h"

namespace qfu {

enum class PortRefusalKind {
  usage,      // a malformed selector, such as "usb:zz"
  no_match,   // no listed port matches it
  ambiguous,  // several listed ports match it
};

class PortRefusal : public Failure {
 public:
  PortRefusal(PortRefusalKind kind, const std::string& text,
              std::source_location where = std::source_location::current());
  PortRefusalKind kind() const noexcept { return kind_; }

 private:
  PortRefusalKind kind_;
};

struct PortSelector {
  enum class Form { device, usb_serial, usb_id };
  Form form = Form::device;
  std::string text{};                  // as given
  std::string serial{};                // usb_serial
  UsbId usb_id{};                      // usb_id
  std::optional<std::size_t> index{};  // usb_id: N, counted from 1
};

// The selector the text is; a malformed usb: or usb-serial: one is refused (usage).
PortSelector parse_port_selector(std::string_view text);

// The device the selector names among `ports` (in their listed order): a device name as it is,
// whether listed or not; else the one port that matches, or the N-th. Refused when none matches,
// "no port matches usb-serial:5A7B", or when several do and no N chooses among them,
// "usb:1a86:7523 matches 2 ports: /dev/ttyUSB0, /dev/ttyUSB1; add :N or use usb-serial:SERIAL".
std::string resolve_port(const PortSelector& selector, const std::vector<PortInfo>& ports);

// parse_port_selector, then resolve_port against what `lister` lists now; a device name is not
// looked up, so the ports are listed only for a usb: or usb-serial: selector.
std::string select_port(std::string_view text, PortLister& lister);

}  // namespace qfu
