// The Windows port descriptions under Wine, whose COM1 to COM3 are mapped ports with no device
// data (tests/support/wine_com_ports.sh): the registry's ports, in its order, by device only.

#include <gtest/gtest.h>

#include "serial/port_lister.h"

namespace qfu {
namespace {

TEST(Win32PortLister, DescribesTheRegistrysPortsByDeviceWhereThereIsNoDeviceData) {
  auto lister = make_system_port_lister();
  const std::vector<std::string> devices = lister->list_ports();
  std::vector<PortInfo> described;
  ASSERT_NO_THROW(described = lister->list_port_infos());
  std::vector<PortInfo> expected;
  for (const auto& device : devices) expected.push_back(PortInfo{.device = device});
  EXPECT_EQ(described, expected);
  int ours = 0;
  for (const auto& port : described) ours += port.device == "COM1" || port.device == "COM2" || port.device == "COM3";
  EXPECT_EQ(ours, 3);
}

}  // namespace
}  // namespace qfu
