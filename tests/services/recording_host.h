#pragma once
// A main window for the services' tests: keeps the state the window would show (panel lines,
// port selector, board, list box, details), records the calls in order, and lets a test wait,
// bounded, until a condition on that state holds.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "services/service_host.h"
#include "support/test_helpers.h"

namespace qfu::test {

struct HostLine {
  std::string level;
  std::string msg;
  bool operator==(const HostLine&) const = default;
  friend void PrintTo(const HostLine& l, std::ostream* os) { *os << l.level << ": \"" << l.msg << "\""; }
};

class RecordingHost : public ServiceHost {
 public:
  // What the window shows, as one snapshot.
  struct State {
    std::vector<HostLine> panel;        // output panel
    std::vector<HostLine> board;        // news board since its last clear
    int board_clears = 0;
    std::vector<std::string> serial_list;
    int serial_list_sets = 0;
    std::vector<std::string> port_values{"Empty"};
    std::string port_item = "Empty";
    int port_value_sets = 0;
    int close_connections = 0;
    std::vector<std::string> items;     // firmware list box
    int item_rebuilds = 0;              // clear_firmware_items calls
    std::string details = "(details)";  // details text; cleared to ""
    std::shared_ptr<const FirmwareList> firmware_list;
    std::shared_ptr<const Json> news_list;
    std::vector<std::string> calls;     // every call by name, in order
  };

  State state() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

  // Waits until pred(state) holds, at most `bound`; returns whether it held.
  bool await(const std::function<bool(const State&)>& pred,
             std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return pred(state_); });
  }

  bool await_panel(const HostLine& line, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    return await([&](const State& s) {
      for (const auto& l : s.panel)
        if (l == line) return true;
      return false;
    }, bound);
  }

  // The user picks a port in the selector.
  void user_selects(const std::string& port) {
    change("user_selects", [&] { state_.port_item = port; });
  }
  // The details box shows something (as a selection would).
  void show_details(const std::string& text) {
    change("show_details", [&] { state_.details = text; });
  }

  void output_to_panel(const std::string& level, const std::string& msg) override {
    change("output_to_panel", [&] { state_.panel.push_back({level, msg}); });
  }
  void show_notice(const std::string& level, const std::string& msg) override {
    change("show_notice", [&] { state_.board.push_back({level, msg}); });
  }
  void set_serial_list(std::vector<std::string> ports) override {
    change("set_serial_list", [&] {
      state_.serial_list = std::move(ports);
      ++state_.serial_list_sets;
    });
  }
  void set_port_values(const std::vector<std::string>& values) override {
    change("set_port_values", [&] {
      state_.port_values = values;
      ++state_.port_value_sets;
    });
  }
  std::vector<std::string> port_values() override {
    std::lock_guard lock(mutex_);
    return state_.port_values;
  }
  std::string port_item() override {
    std::lock_guard lock(mutex_);
    return state_.port_item;
  }
  void select_port(std::size_t index) override {
    change("select_port", [&] { state_.port_item = state_.port_values.at(index); });
  }
  void close_connection() override {
    change("close_connection", [&] { ++state_.close_connections; });
  }
  void set_news_list(Json news) override {
    change("set_news_list", [&] { state_.news_list = std::make_shared<const Json>(std::move(news)); });
  }
  std::shared_ptr<const FirmwareList> firmware_list() override {
    std::lock_guard lock(mutex_);
    return state_.firmware_list;
  }
  void set_firmware_list(std::shared_ptr<const FirmwareList> firmwares) override {
    change("set_firmware_list", [&] { state_.firmware_list = std::move(firmwares); });
  }
  void clear_news_board() override {
    change("clear_news_board", [&] {
      state_.board.clear();
      ++state_.board_clears;
    });
  }
  std::size_t firmware_item_count() override {
    std::lock_guard lock(mutex_);
    return state_.items.size();
  }
  void clear_firmware_items() override {
    change("clear_firmware_items", [&] {
      state_.items.clear();
      ++state_.item_rebuilds;
    });
  }
  void append_firmware_item(const std::string& text) override {
    change("append_firmware_item", [&] { state_.items.push_back(text); });
  }
  void append_firmware_items(const std::vector<std::string>& texts) override {
    change("append_firmware_items", [&] { state_.items.insert(state_.items.end(), texts.begin(), texts.end()); });
  }
  void clear_firmware_details() override {
    change("clear_firmware_details", [&] { state_.details.clear(); });
  }

 private:
  template <class F>
  void change(const char* name, F&& f) {
    {
      std::lock_guard lock(mutex_);
      state_.calls.emplace_back(name);
      f();
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  State state_;
};

}  // namespace qfu::test
