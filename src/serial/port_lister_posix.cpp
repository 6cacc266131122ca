#include "serial/port_lister.h"

#include <libserialport.h>

#include <filesystem>

#include "platform/failure.h"

namespace qfu {

namespace {

std::string listing_error(sp_return code) {
  if (code == SP_ERR_FAIL) {
    char* message = sp_last_error_message();
    std::string text = message ? message : "";
    sp_free_error_message(message);
    if (!text.empty()) return text;
  }
  if (code == SP_ERR_MEM) return "out of memory while listing serial ports";
  if (code == SP_ERR_SUPP) return "listing serial ports is not supported on this system";
  return "cannot list serial ports";
}

std::string text_of(const char* text) { return text ? text : ""; }

PortKind kind_of(sp_transport transport) {
  switch (transport) {
    case SP_TRANSPORT_NATIVE: return PortKind::native;
    case SP_TRANSPORT_USB: return PortKind::usb;
    case SP_TRANSPORT_BLUETOOTH: return PortKind::bluetooth;
  }
  return PortKind::unknown;
}

// What libserialport found of the port when it listed it (it reads it all then; these calls only
// hand it out). Where it knows no description it gives the device's own name, which describes
// nothing: that counts as none.
PortInfo info_of(const sp_port* port) {
  PortInfo info{.device = sp_get_port_name(port)};
  info.description = text_of(sp_get_port_description(port));
  if (info.description == std::filesystem::path(info.device).filename().string()) info.description.clear();
  info.kind = kind_of(sp_get_port_transport(port));
  if (info.kind != PortKind::usb) return info;
  int vendor = -1;
  int product = -1;
  if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK && vendor >= 0 && vendor <= 0xFFFF && product >= 0 &&
      product <= 0xFFFF)
    info.usb_id = UsbId{static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product)};
  info.usb_serial = text_of(sp_get_port_usb_serial(port));
  info.manufacturer = text_of(sp_get_port_usb_manufacturer(port));
  return info;
}

class SystemPortLister final : public PortLister {
 public:
  std::vector<std::string> list_ports() override {
    sp_port** ports = nullptr;
    sp_return result = sp_list_ports(&ports);
    if (result != SP_OK) throw Failure(listing_error(result));
    std::vector<std::string> names;
    for (sp_port** port = ports; port && *port; ++port) names.emplace_back(sp_get_port_name(*port));
    sp_free_port_list(ports);
    return names;
  }

  std::vector<PortInfo> list_port_infos() override {
    sp_port** ports = nullptr;
    sp_return result = sp_list_ports(&ports);
    if (result != SP_OK) throw Failure(listing_error(result));
    std::vector<PortInfo> infos;
    try {
      for (sp_port** port = ports; port && *port; ++port) infos.push_back(info_of(*port));
    } catch (...) {
      sp_free_port_list(ports);
      throw;
    }
    sp_free_port_list(ports);
    return infos;
  }
};

}  // namespace

std::unique_ptr<PortLister> make_system_port_lister() { return std::make_unique<SystemPortLister>(); }

}  // namespace qfu
