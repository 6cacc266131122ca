// What the background services see of the window. Every call made off the GUI thread is
// handed over to it and waited for; on the GUI thread it runs at once.
#include "window/application.h"
#include "gui/tcl_call.h"

namespace qfu {

void Application::set_serial_list(std::vector<std::string> ports) {
  serial_list_.store(std::make_shared<const std::vector<std::string>>(std::move(ports)));
}

void Application::set_port_values(const std::vector<std::string>& values) {
  gui_.call([&] {
    tk({cb_port_list, "configure", "-values", tcl_list(values)});
    fit_port_selector(values);
  });
}

std::vector<std::string> Application::port_values() {
  return gui_.call([&] { return tcl_split(tk({cb_port_list, "cget", "-values"})); });
}

std::string Application::port_item() {
  return gui_.call([&] { return tcl_global(interp_, port_item_variable); });
}

void Application::select_port(std::size_t index) {
  gui_.call([&] { tk({cb_port_list, "current", std::to_string(index)}); });
}

void Application::set_news_list(Json news) { news_list_.store(std::make_shared<const Json>(std::move(news))); }

std::shared_ptr<const FirmwareList> Application::firmware_list() { return firmware_list_.load(); }

void Application::set_firmware_list(std::shared_ptr<const FirmwareList> firmwares) { firmware_list_.store(std::move(firmwares)); }

void Application::clear_news_board() {
  gui_.call([&] { news_panel_->clear_info_text(); });
}

std::size_t Application::firmware_item_count() {
  return gui_.call([&] { return static_cast<std::size_t>(std::stoul(tk({lbx_firmware, "size"}))); });
}

void Application::clear_firmware_items() {
  gui_.call([&] { tk({lbx_firmware, "delete", "0", "end"}); });
}

void Application::append_firmware_item(const std::string& text) {
  gui_.call([&] { tk({lbx_firmware, "insert", "end", text}); });
}

void Application::append_firmware_items(const std::vector<std::string>& texts) {
  std::vector<std::string> words{lbx_firmware, "insert", "end"};
  words.insert(words.end(), texts.begin(), texts.end());
  gui_.call([&] { tk(words); });
}

void Application::clear_firmware_details() {
  gui_.call([&] { tk({firmware_text, "delete", "1.0", "end"}); });
}

}  // namespace qfu
