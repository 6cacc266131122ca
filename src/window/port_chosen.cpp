// The line that reports the port the user chose in the selector. The selector offers device
// names, which are what a run opens; the line adds what the system tells of the port (its
// description, USB serial number and ids), so that two like adapters can be told apart before
// an upgrade starts. The port watcher's own choices (the first port, a port that came back) are
// not reported: only the user's.

#include "platform/failure.h"
#include "serial/port_info.h"
#include "window/application.h"

namespace qfu {

void Application::report_chosen_port() {
  const std::string device = port_item();
  if (device.empty() || device == "Empty") return;
  std::string summary;
  try {
    for (const PortInfo& port : options_.network.port_lister->list_port_infos())
      if (port.device == device) summary = port_summary(port);
  } catch (const Failure&) {
    // The ports cannot be listed just now: the device name alone still says which port it is.
  }
  output_to_panel("success", "Selected port: " + device + (summary.empty() ? "" : " (" + summary + ")") + "\n");
}

}  // namespace qfu
