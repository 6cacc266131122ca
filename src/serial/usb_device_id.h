#pragma once
// Windows names each device by a device instance id, "ENUMERATOR\DEVICE\INSTANCE", and tells its
// hardware ids; a USB device's are "USB\VID_1A86&PID_7523\<serial number>" and
// "USB\VID_1A86&PID_7523&REV_0254", one interface of a composite device's
// "USB\VID_2341&PID_8036&MI_00\6&3A1C2E&0&0000", and a port of a vendor's own bus may carry the
// ids too ("FTDIBUS\COMPORT&VID_0403&PID_6001"). When the device has no serial number (or one
// that Windows will not use) the instance part is made up by the system and holds "&". These read
// them; plain text, so that they are the same on every system.

#include <optional>
#include <string>
#include <string_view>

#include "serial/port_info.h"

namespace qfu {

// The id's first part, before the first "\": "USB", "FTDIBUS", "ACPI", "BTHENUM".
std::string_view device_id_enumerator(std::string_view id);

// Whether two enumerators are the same (letter case does not count).
bool same_enumerator(std::string_view a, std::string_view b);

// The vendor and product ids that a hardware id (or the device part of an instance id) names as
// "VID_xxxx&PID_xxxx", each of four hex digits; nothing when it names none.
std::optional<UsbId> usb_id_in_device_id(std::string_view id);

// What a USB device node's instance id, "USB\VID_xxxx&PID_xxxx[&MI_nn]\INSTANCE", tells; nothing
// for any other id.
struct UsbDeviceNode {
  UsbId usb_id;
  bool is_interface = false;  // one interface (MI_nn) of a composite device, not the device itself
  std::string serial{};    // the device's serial number; empty when INSTANCE is made up
};
std::optional<UsbDeviceNode> usb_device_node(std::string_view instance_id);

// A port's description from its friendly name, "USB-SERIAL CH340 (COM3)": without the
// " (COM3)" that repeats the port's own name (letter case blind).
std::string without_port_name(std::string_view friendly_name, std::string_view port_name);

}  // namespace qfu
