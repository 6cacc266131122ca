// Extra ports on Windows, under Wine, whose Ports key defines COM1 to COM3
// (tests/support/wine_com_ports.sh): a device name is offered while the system defines it, whether
// or not the system's list announces it; an undefined one is not, nor a name offered already.

#include <gtest/gtest.h>

#include "serial/extra_ports.h"

namespace qfu {
namespace {

TEST(Win32ExtraPorts, ADefinedDeviceNameIsOfferedAndAnUndefinedOneIsNot) {
  EXPECT_EQ(with_extra_ports({"COM1"}, {"COM9", "COM2", "COM1", "COM3"}),
            (std::vector<std::string>{"COM1", "COM2", "COM3"}));
}

}  // namespace
}  // namespace qfu
