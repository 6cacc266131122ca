// One port's line of a long listing and its summary for a log line; what a lister that knows only
// devices gives as port descriptions.

#include <gtest/gtest.h>

#include "serial/port_lister.h"

namespace qfu {
namespace {

TEST(PortInfo, LineHasSixTabbedFieldsAndSummaryTheKnownOnes) {
  struct Case {
    PortInfo port;
    const char* line;
    const char* summary;
  };
  const Case cases[] = {
      {{.device = "/dev/ttyUSB0",
        .description = "USB-Serial CH340",
        .usb_id = UsbId{0x1a86, 0x7523},
        .usb_serial = "5A7B",
        .manufacturer = "QinHeng Electronics",
        .kind = PortKind::usb},
       "/dev/ttyUSB0\tusb\t1a86:7523\t5A7B\tQinHeng Electronics\tUSB-Serial CH340",
       "USB-Serial CH340, serial 5A7B, USB 1a86:7523"},
      {{.device = "COM4", .usb_id = UsbId{0x0403, 0x0a0b}, .manufacturer = "FTDI", .kind = PortKind::usb},
       "COM4\tusb\t0403:0a0b\t-\tFTDI\t-", "FTDI, USB 0403:0a0b"},
      {{.device = "/dev/ttyS0", .kind = PortKind::native}, "/dev/ttyS0\tnative\t-\t-\t-\t-", "native serial port"},
      {{.device = "/dev/rfcomm0", .kind = PortKind::bluetooth}, "/dev/rfcomm0\tbluetooth\t-\t-\t-\t-",
       "Bluetooth serial port"},
      {{.device = "/dev/pts/3", .kind = PortKind::virtual_port}, "/dev/pts/3\tvirtual\t-\t-\t-\t-", "virtual serial port"},
      {{.device = "/tmp/ttyBridge"}, "/tmp/ttyBridge\tunknown\t-\t-\t-\t-", ""},
      // The device's own strings cannot break the line into fields or lines, nor steer a terminal.
      {{.device = "/dev/ttyACM0",
        .description = "Board\tTwo\nLines\x1b[2J",
        .usb_serial = "S\r1",
        .manufacturer = "Maker\xc2\x9b" "31m",
        .kind = PortKind::usb},
       "/dev/ttyACM0\tusb\t-\tS 1\tMaker 31m\tBoard Two Lines [2J", "Board Two Lines [2J, serial S 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.device);
    EXPECT_EQ(port_info_line(c.port), c.line);
    EXPECT_EQ(port_summary(c.port), c.summary);
  }
}

class DevicesOnly final : public PortLister {
 public:
  std::vector<std::string> list_ports() override { return {"/dev/ttyUSB1", "/dev/ttyS0", "COM3"}; }
};

TEST(PortInfo, AListerOfDevicesGivesThemInOrderWithNothingElseKnown) {
  DevicesOnly lister;
  const std::vector<PortInfo> expected = {{.device = "/dev/ttyUSB1"}, {.device = "/dev/ttyS0"}, {.device = "COM3"}};
  EXPECT_EQ(lister.list_port_infos(), expected);
}

}  // namespace
}  // namespace qfu
