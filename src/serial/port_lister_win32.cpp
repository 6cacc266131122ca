// The serial ports that Windows' serial drivers have announced: the values of the registry key
// HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, each of which holds a device name such as COM3; what is
// known of each comes from the device data (port_identity.h).

#include <windows.h>

#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/utf16.h"
#include "serial/port_identity.h"
#include "serial/port_lister.h"

namespace qfu {

namespace {

class RegistryPortLister final : public PortLister {
 public:
  std::vector<std::string> list_ports() override {
    HKEY key = nullptr;
    LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key);
    // No serial driver has announced a port since the system started: the key is absent.
    if (opened == ERROR_FILE_NOT_FOUND) return {};
    if (opened != ERROR_SUCCESS) throw Failure("cannot list serial ports: error " + std::to_string(opened));
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
      wchar_t value_name[256];
      DWORD name_size = sizeof value_name / sizeof value_name[0];
      wchar_t data[256];
      DWORD data_size = sizeof data - sizeof(wchar_t);
      DWORD type = 0;
      LSTATUS got = RegEnumValueW(key, index, value_name, &name_size, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &data_size);
      if (got == ERROR_NO_MORE_ITEMS) break;
      if (got == ERROR_MORE_DATA) continue;  // not a device name
      if (got != ERROR_SUCCESS) {
        RegCloseKey(key);
        throw Failure("cannot list serial ports: error " + std::to_string(got));
      }
      if (type != REG_SZ) continue;
      std::wstring device(data, data_size / sizeof(wchar_t));
      while (!device.empty() && device.back() == L'\0') device.pop_back();
      if (!device.empty()) names.push_back(utf8_from_utf16(device));
    }
    RegCloseKey(key);
    return names;
  }

  std::vector<PortInfo> list_port_infos() override { return with_port_identities(list_ports()); }
};

}  // namespace

std::unique_ptr<PortLister> make_system_port_lister() { return std::make_unique<RegistryPortLister>(); }

}  // namespace qfu
