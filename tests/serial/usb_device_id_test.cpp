// Windows' device ids read for a port's USB ids and serial number: the ids only from "VID_xxxx"
// and "PID_xxxx" fields, the serial number only from a USB device node whose instance part the
// system did not make up.

#include <gtest/gtest.h>

#include "serial/usb_device_id.h"

namespace qfu {
namespace {

TEST(UsbDeviceId, IdsComeFromVidAndPidFieldsOnly) {
  struct Case {
    const char* id;
    std::optional<UsbId> usb_id;
  };
  const Case cases[] = {
      {"USB\\VID_1A86&PID_7523&REV_0254", UsbId{0x1a86, 0x7523}},
      {"usb\\vid_2341&pid_8036&mi_00", UsbId{0x2341, 0x8036}},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001", UsbId{0x0403, 0x6001}},
      {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&000105d6_PID&000a", std::nullopt},
      {"USB\\VID_1A86&PID_752", std::nullopt},
      {"USB\\VID_1A86&PID_75230", std::nullopt},
      {"USB\\VID_1A86", std::nullopt},
      {"ACPI\\PNP0501", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(usb_id_in_device_id(c.id), c.usb_id);
  }
}

TEST(UsbDeviceId, ASerialNumberOnlyFromAUsbDeviceNodeThatHasOne) {
  struct Case {
    const char* instance_id;
    bool usb;
    UsbId usb_id;
    bool is_interface;
    const char* serial;
  };
  const Case cases[] = {
      {"USB\\VID_0403&PID_6001\\A50285BI", true, {0x0403, 0x6001}, false, "A50285BI"},
      {"USB\\VID_1A86&PID_7523\\5&2A8D3F&0&2", true, {0x1a86, 0x7523}, false, ""},
      {"USB\\VID_2341&PID_8036&MI_00\\6&3A1C2E&0&0000", true, {0x2341, 0x8036}, true, ""},
      {"USB\\VID_2341&PID_8036\\", true, {0x2341, 0x8036}, false, ""},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", false, {}, false, ""},
      // Another bus's node, though named with the ids: its instance part is no serial number.
      {"VENDORBUS\\VID_0403&PID_6001\\0000", false, {}, false, ""},
      {"USB\\ROOT_HUB30\\4&1B2C3D&0&0", false, {}, false, ""},
      {"USB\\VID_0403&PID_6001", false, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance_id);
    const auto node = usb_device_node(c.instance_id);
    ASSERT_EQ(node.has_value(), c.usb);
    if (!node) continue;
    EXPECT_EQ(node->usb_id, c.usb_id);
    EXPECT_EQ(node->is_interface, c.is_interface);
    EXPECT_EQ(node->serial, c.serial);
  }
}

TEST(UsbDeviceId, EnumeratorAndDescription) {
  EXPECT_EQ(device_id_enumerator("BTHENUM\\{x}\\7&1"), "BTHENUM");
  EXPECT_TRUE(same_enumerator("acpi", "ACPI"));
  EXPECT_EQ(without_port_name("USB-SERIAL CH340 (COM3)", "COM3"), "USB-SERIAL CH340");
  EXPECT_EQ(without_port_name("Serial (com12)", "COM12"), "Serial");
  EXPECT_EQ(without_port_name("Serial (COM12)", "COM1"), "Serial (COM12)");
  EXPECT_EQ(without_port_name("(COM3)", "COM3"), "(COM3)");
}

}  // namespace
}  // namespace qfu
