#include "serial/port_lister.h"

#include <libserialport.h>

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
};

}  // namespace

std::unique_ptr<PortLister> make_system_port_lister() { return std::make_unique<SystemPortLister>(); }

}  // namespace qfu
