// Naming a port by its device, by its USB serial number or by its adapter's ids (usb:VID:PID[:N]),
// resolved against a listing: one port or a refusal of its kind, never a guess.

#include <gtest/gtest.h>

#include "serial/port_selector.h"

namespace qfu {
namespace {

PortInfo usb(const char* device, UsbId id, const char* serial) {
  return PortInfo{.device = device, .usb_id = id, .usb_serial = serial, .kind = PortKind::usb};
}

// Two CH340 adapters without serial numbers, an FTDI one, a native port, and two ports of one
// dual adapter that share a serial number.
const std::vector<PortInfo> listed = {
    PortInfo{.device = "/dev/ttyS0", .kind = PortKind::native},
    usb("/dev/ttyUSB0", {0x1a86, 0x7523}, ""),
    usb("/dev/ttyUSB1", {0x0403, 0x6001}, "5A7B"),
    usb("/dev/ttyUSB2", {0x1a86, 0x7523}, ""),
    usb("/dev/ttyUSB3", {0x0403, 0x6010}, "FT2X"),
    usb("/dev/ttyUSB4", {0x0403, 0x6010}, "FT2X"),
};

TEST(PortSelector, ResolvesToOnePortOrRefusesNamingWhy) {
  struct Case {
    const char* selector;
    const char* device;  // the port chosen; null when refused
    PortRefusalKind kind;
    const char* text;
  };
  using K = PortRefusalKind;
  const Case cases[] = {
      // A device name is taken as it is, listed or not, as ever.
      {"/dev/ttyUSB1", "/dev/ttyUSB1", {}, ""},
      {"/dev/ttyACM7", "/dev/ttyACM7", {}, ""},
      {"COM3", "COM3", {}, ""},
      {"USB:1a86:7523", "USB:1a86:7523", {}, ""},
      {"usb-serial", "usb-serial", {}, ""},
      // The serial number, exactly.
      {"usb-serial:5A7B", "/dev/ttyUSB1", {}, ""},
      {"usb-serial:5a7b", nullptr, K::no_match, "no port matches usb-serial:5a7b"},
      {"usb-serial:5A7", nullptr, K::no_match, "no port matches usb-serial:5A7"},
      {"usb-serial:FT2X", nullptr, K::ambiguous,
       "usb-serial:FT2X matches 2 ports: /dev/ttyUSB3, /dev/ttyUSB4; name one by its device"},
      // The ids, hex of any letter case, zeros before them or not.
      {"usb:0403:6001", "/dev/ttyUSB1", {}, ""},
      {"usb:403:6001", "/dev/ttyUSB1", {}, ""},
      {"usb:1A86:7523:2", "/dev/ttyUSB2", {}, ""},
      {"usb:1a86:7523:1", "/dev/ttyUSB0", {}, ""},
      {"usb:0403:6001:1", "/dev/ttyUSB1", {}, ""},
      {"usb:1a86:7523", nullptr, K::ambiguous,
       "usb:1a86:7523 matches 2 ports: /dev/ttyUSB0, /dev/ttyUSB2; add :N or use usb-serial:SERIAL"},
      {"usb:1a86:7524", nullptr, K::no_match, "no port matches usb:1a86:7524"},
      {"usb:1a86:7523:3", nullptr, K::no_match,
       "no port matches usb:1a86:7523:3; usb:1a86:7523 matches 2 ports: /dev/ttyUSB0, /dev/ttyUSB2"},
      {"usb:0403:6001:2", nullptr, K::no_match,
       "no port matches usb:0403:6001:2; usb:0403:6001 matches 1 port: /dev/ttyUSB1"},
      // Malformed selectors.
      {"usb:zz", nullptr, K::usage,
       "port selector usb:zz is malformed: use usb:VID:PID or usb:VID:PID:N (VID and PID in hex, N counted from 1)"},
      {"usb-serial:", nullptr, K::usage, "port selector usb-serial: is malformed: use usb-serial:SERIAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    try {
      const std::string device = resolve_port(parse_port_selector(c.selector), listed);
      EXPECT_EQ(device, c.device ? c.device : "(refused)");
    } catch (const PortRefusal& refusal) {
      EXPECT_EQ(c.device, nullptr) << "refused: " << refusal.what();
      EXPECT_EQ(refusal.kind(), c.kind);
      EXPECT_EQ(std::string(refusal.what()), c.text);
    }
  }
}

TEST(PortSelector, RefusesEveryMalformedUsbSelectorAsUsage) {
  for (const char* text : {"usb:", "usb:1a86", "usb:1a86:", "usb:1a86:7523:", "usb:1a86:7523:0", "usb:1a86:7523:x",
                           "usb:1a86:7523:1:2", "usb:01a86:7523", "usb:1a86:75230", "usb:0x1a86:7523", "usb:1a86:+752",
                           "usb:1a86:-1", "usb: 1a86:7523", "usb:1a86:7523 ", "usb:1a86:7523:-1", "usb:1a86:7523:99999"}) {
    SCOPED_TRACE(text);
    try {
      parse_port_selector(text);
      ADD_FAILURE() << "accepted";
    } catch (const PortRefusal& refusal) {
      EXPECT_EQ(refusal.kind(), PortRefusalKind::usage);
      EXPECT_EQ(std::string(refusal.what()).rfind(std::string("port selector ") + text + " is malformed: ", 0), 0u)
          << refusal.what();
    }
  }
}

class CountingLister final : public PortLister {
 public:
  std::vector<std::string> list_ports() override { return {}; }
  std::vector<PortInfo> list_port_infos() override {
    ++listings;
    return listed;
  }
  int listings = 0;
};

TEST(PortSelector, ListsThePortsOnlyForAUsbSelector) {
  CountingLister lister;
  EXPECT_EQ(select_port("/dev/ttyUSB9", lister), "/dev/ttyUSB9");
  EXPECT_EQ(lister.listings, 0);
  EXPECT_EQ(select_port("usb-serial:5A7B", lister), "/dev/ttyUSB1");
  EXPECT_EQ(select_port("usb:1a86:7523:2", lister), "/dev/ttyUSB2");
  EXPECT_EQ(lister.listings, 2);
}

}  // namespace
}  // namespace qfu
