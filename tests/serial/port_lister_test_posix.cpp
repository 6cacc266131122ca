// The system's port listing: whatever this machine has, the names are devices that exist, each
// listed once, and listing twice in a row gives the same list in the same order; the port
// descriptions are of the same devices in the same order.

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "serial/port_lister.h"

namespace qfu {
namespace {

TEST(SystemPortLister, ListsExistingDevicesOnceEachInAStableOrder) {
  auto lister = make_system_port_lister();
  std::vector<std::string> first = lister->list_ports();
  std::set<std::string> unique(first.begin(), first.end());
  EXPECT_EQ(unique.size(), first.size());
  for (const auto& name : first) {
    struct stat info {};
    EXPECT_EQ(::stat(name.c_str(), &info), 0) << name;
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << name;
  }
  EXPECT_EQ(lister->list_ports(), first);
}

TEST(SystemPortLister, DescribesTheListedPortsInTheirOrder) {
  auto lister = make_system_port_lister();
  const std::vector<std::string> devices = lister->list_ports();
  std::vector<std::string> described;
  for (const auto& port : lister->list_port_infos()) {
    described.push_back(port.device);
    // libserialport tells every port's transport; only a USB one has USB ids or a serial number.
    // Where it knows no description it gives the device's own name: that describes nothing.
    EXPECT_NE(port.kind, PortKind::unknown) << port.device;
    EXPECT_NE(port.description, std::filesystem::path(port.device).filename().string()) << port.device;
    if (port.kind != PortKind::usb) {
      EXPECT_TRUE(!port.usb_id && port.usb_serial.empty()) << port.device;
    }
  }
  EXPECT_EQ(described, devices);
}

}  // namespace
}  // namespace qfu
