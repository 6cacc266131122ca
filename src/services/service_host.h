#pragma once
// What the background services need of the main window. The application implements it; every
// call made off the GUI thread is handed over to the GUI thread and waited for, so the calls of
// one thread take effect in the order made. Tests replace it with a recording host.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "services/firmware_list.h"
#include "services/json.h"

namespace qfu {

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Panels.
  virtual void output_to_panel(const std::string& level, const std::string& msg) = 0;
  virtual void show_notice(const std::string& level, const std::string& msg) = 0;

  // Port selector and the shared port list.
  virtual void set_serial_list(std::vector<std::string> ports) = 0;
  virtual void set_port_values(const std::vector<std::string>& values) = 0;
  virtual std::vector<std::string> port_values() = 0;
  virtual std::string port_item() = 0;
  virtual void select_port(std::size_t index) = 0;  // also sets port_item
  // Closes the current updator's serial connection when it has an open one.
  virtual void close_connection() = 0;

  // Catalogue: the shared lists (replaced whole) and the news board, list box and details text.
  virtual void set_news_list(Json news) = 0;
  virtual std::shared_ptr<const FirmwareList> firmware_list() = 0;  // nullptr: nothing shown yet
  virtual void set_firmware_list(std::shared_ptr<const FirmwareList> firmwares) = 0;
  virtual void clear_news_board() = 0;
  virtual std::size_t firmware_item_count() = 0;
  virtual void clear_firmware_items() = 0;
  virtual void append_firmware_item(const std::string& text) = 0;
  // All the items at the end of the list box at once.
  virtual void append_firmware_items(const std::vector<std::string>& texts) = 0;
  virtual void clear_firmware_details() = 0;
};

}  // namespace qfu
