// The device data of the Ports class: for each present device, its registry key's "PortName"
// (COM3), its friendly name or description, its manufacturer, its hardware ids and its instance
// id, and those of the devices above it, up to the USB device that holds the serial number (a
// composite device's interface, or a vendor's bus such as FTDIBUS, sits between them).

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "serial/port_identity.h"
#include "serial/usb_device_id.h"

namespace qfu {

namespace {

// {4d36e978-e325-11ce-bfc1-08002be10318}: the Ports (COM and LPT) device setup class.
constexpr GUID ports_class = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// Levels walked up from a port towards its USB device: the port, an interface, the device.
constexpr int usb_levels = 4;

// Device names are letter case blind: "com3" is COM3.
bool same_name(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(utf16_from_utf8(a).c_str(), -1, utf16_from_utf8(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

class DeviceSet {
 public:
  DeviceSet() : set_(SetupDiGetClassDevsW(&ports_class, nullptr, nullptr, DIGCF_PRESENT)) {}
  ~DeviceSet() {
    if (valid()) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  bool valid() const { return set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

// The "PortName" value of the device's own registry key: COM3; empty when it has none.
std::string port_name_of(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t data[64] = {};
  DWORD type = 0;
  DWORD size = sizeof data - sizeof(wchar_t);
  const LSTATUS got = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (got != ERROR_SUCCESS || type != REG_SZ) return {};
  std::wstring name(data, size / sizeof(wchar_t));
  while (!name.empty() && name.back() == L'\0') name.pop_back();
  return utf8_from_utf16(name);
}

// A text property; a REG_MULTI_SZ one as its strings. None when the device has none.
std::vector<std::string> property_of(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
  if (size == 0 || size > 64 * 1024 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(data.data()), size,
                                         nullptr))
    return {};
  std::vector<std::string> texts;
  for (const wchar_t* text = data.data(); *text; text += wcslen(text) + 1) {
    texts.push_back(utf8_from_utf16(text));
    if (type == REG_SZ) break;
  }
  return texts;
}

std::string first_of(const std::vector<std::string>& texts) { return texts.empty() ? std::string() : texts.front(); }

std::string instance_id_of(DEVINST node) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return utf8_from_utf16(id);
}

// The serial number of the USB device `usb_id` that the port `node` belongs to: the port itself,
// or the first device node above it that is a USB one, through one interface. Never that of a
// device of other ids (a Bluetooth radio, a hub).
std::string usb_serial_of(DEVINST node, UsbId usb_id) {
  for (int level = 0; level < usb_levels; ++level) {
    const auto usb = usb_device_node(instance_id_of(node));
    if (usb) {
      if (usb->usb_id != usb_id) return {};
      if (!usb->is_interface) return usb->serial;
    } else if (level > 0) {
      return {};
    }
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    node = parent;
  }
  return {};
}

PortInfo info_of(HDEVINFO set, SP_DEVINFO_DATA& device, const std::string& port_name) {
  PortInfo info{.device = port_name};
  const std::string instance_id = instance_id_of(device.DevInst);
  const std::string_view enumerator = device_id_enumerator(instance_id);
  info.description = without_port_name(first_of(property_of(set, device, SPDRP_FRIENDLYNAME)), port_name);
  if (info.description.empty()) info.description = first_of(property_of(set, device, SPDRP_DEVICEDESC));
  info.manufacturer = first_of(property_of(set, device, SPDRP_MFG));
  if (same_enumerator(enumerator, "BTHENUM")) {
    info.kind = PortKind::bluetooth;
    return info;
  }
  if (same_enumerator(enumerator, "ACPI") || same_enumerator(enumerator, "PCI")) {
    info.kind = PortKind::native;
    return info;
  }
  for (const auto& hardware_id : property_of(set, device, SPDRP_HARDWAREID))
    if ((info.usb_id = usb_id_in_device_id(hardware_id))) break;
  if (!info.usb_id) {
    if (const auto usb = usb_device_node(instance_id)) info.usb_id = usb->usb_id;
  }
  if (!info.usb_id) return info;
  info.kind = PortKind::usb;
  info.usb_serial = usb_serial_of(device.DevInst, *info.usb_id);
  return info;
}

}  // namespace

std::vector<PortInfo> with_port_identities(const std::vector<std::string>& devices) {
  std::vector<PortInfo> ports;
  for (const auto& device : devices) ports.push_back(PortInfo{.device = device});
  try {
    DeviceSet set;
    if (!set.valid()) return ports;
    std::vector<PortInfo> found(ports.size());
    std::vector<int> claims(ports.size(), 0);
    for (DWORD index = 0;; ++index) {
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;
      const std::string port_name = port_name_of(set.get(), device);
      if (port_name.empty()) continue;
      for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!same_name(ports[i].device, port_name)) continue;
        if (++claims[i] == 1) found[i] = info_of(set.get(), device, ports[i].device);
      }
    }
    // A name that two devices claim tells of neither for sure: the port keeps its device only.
    for (std::size_t i = 0; i < ports.size(); ++i)
      if (claims[i] == 1) ports[i] = std::move(found[i]);
  } catch (const std::exception&) {
    for (auto& port : ports) port = PortInfo{.device = port.device};
  }
  return ports;
}

}  // namespace qfu
