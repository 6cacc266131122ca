// SerialPortClient against a recording port: what it hands the port, in which order, and how it
// reports settings that cannot be converted and opens that fail.

#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/failure.h"
#include "serial/serial_port_client.h"
#include "recording_port.h"
#include "support/test_helpers.h"

namespace qfu {
namespace {

using test::failure_text;

using ::testing::ElementsAre;
using test::recording_factory;
using test::RecordingPort;

TEST(SerialPortClientSettings, DefaultsAreCom4At115200Baud8N1WithTwoSecondReadTimeOut) {
  SerialPortClient client;
  EXPECT_EQ(client.port(), "COM4");
  EXPECT_EQ(client.line(), serial_line_from_text("115200", "N", "8", "1"));
  EXPECT_EQ(client.line().baudrate.value(), 115200);
  EXPECT_EQ(client.line().parity.value(), Parity::none);
  EXPECT_EQ(client.line().bytesize.value(), 8);
  EXPECT_EQ(client.line().stopbits.value(), 1);
  EXPECT_EQ(client.read_timeout(), 2);
  EXPECT_FALSE(client.is_connected());
  EXPECT_EQ(client.serial(), nullptr);
}

TEST(SerialPortClientSettings, ConnectHandsTheSettingsOverInOrderAndThenOpens) {
  std::vector<std::string> calls;
  SerialPortClient client("COM4", serial_line_from_text("115200", "N", "8", "1"), recording_factory(calls));
  client.connect();
  EXPECT_THAT(calls, ElementsAre("new port", "port=COM4", "baudrate=115200", "parity=N", "bytesize=8", "stopbits=1",
                                 "timeout=2", "open"));
  EXPECT_TRUE(client.is_connected());
  EXPECT_EQ(client.read_timeout(), 2);
}

TEST(SerialPortClientSettings, SettingsAreConvertedOnceAndHandedOverOnlyAtConnect) {
  std::vector<std::string> calls;
  SerialPortClient client("/dev/ttyUSB0", serial_line_from_text("9600", "E", " 7 ", "+2"), recording_factory(calls));
  EXPECT_EQ(client.line().bytesize.value(), 7);
  EXPECT_EQ(client.line().stopbits.value(), 2);
  EXPECT_TRUE(calls.empty());
  client.connect(0.5);
  EXPECT_THAT(calls, ElementsAre("new port", "port=/dev/ttyUSB0", "baudrate=9600", "parity=E", "bytesize=7",
                                 "stopbits=2", "timeout=0.5", "open"));
  EXPECT_EQ(client.read_timeout(), 0.5);
}

TEST(SerialPortClientSettings, BitsThatAreNoWholeNumberFailWithTheConversionErrorBeforeAnyOpen) {
  struct Case {
    const char* bytesize;
    const char* stopbits;
    const char* text;
  };
  const Case cases[] = {
      {"8", "1.5", "invalid literal for integer conversion: '1.5'"},
      {"1.5", "1", "invalid literal for integer conversion: '1.5'"},
      {"8", "", "invalid literal for integer conversion: ''"},
      {"eight", "1", "invalid literal for integer conversion: 'eight'"},
      {"8", "1e0", "invalid literal for integer conversion: '1e0'"},
      {"0x8", "1", "invalid literal for integer conversion: '0x8'"},
      {"4294967304", "1", "integer out of range: '4294967304'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytesize) + "/" + c.stopbits);
    std::vector<std::string> calls;
    SerialPortClient client("COM4", serial_line_from_text("115200", "N", c.bytesize, c.stopbits), recording_factory(calls));
    EXPECT_EQ(failure_text([&] { client.connect(); }), c.text);
    EXPECT_FALSE(client.is_connected());
    EXPECT_THAT(calls, ::testing::Not(::testing::Contains("open")));
  }
}

TEST(SerialPortClientSettings, AFailedOrHollowOpenIsCannotOpenSerialPort) {
  for (RecordingPort::Script script : {RecordingPort::Script{.open_fails = true},
                                       RecordingPort::Script{.open_but_not_open = true}}) {
    std::vector<std::string> calls;
    SerialPortClient client("COM4", serial_line_from_text("115200", "N", "8", "1"), recording_factory(calls, script));
    EXPECT_EQ(failure_text([&] { client.connect(); }), "cannot open serial port");
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(failure_text([&] { client.disconnect(); }), "no serial port connected");
  }
}

TEST(SerialPortClientSettings, EveryConnectMakesAFreshPort) {
  std::vector<std::string> calls;
  SerialPortClient client("COM4", serial_line_from_text("115200", "N", "8", "1"), recording_factory(calls));
  client.connect();
  auto first = client.serial();
  client.disconnect();
  EXPECT_EQ(client.serial(), first) << "the closed port stays after disconnect";
  client.connect();
  EXPECT_NE(client.serial(), first);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "new port"), 2);
}

TEST(SerialPortClientSettings, ReconnectOpensAgainWithTheDefaultTimeOut) {
  std::vector<std::string> calls;
  SerialPortClient client("COM4", serial_line_from_text("115200", "N", "8", "1"), recording_factory(calls));
  client.reconnect();  // not connected: only opens
  EXPECT_THAT(calls, ElementsAre("new port", "port=COM4", "baudrate=115200", "parity=N", "bytesize=8", "stopbits=1",
                                 "timeout=2", "open"));
  client.disconnect();
  client.connect(0.2);
  calls.clear();
  client.reconnect();  // connected: closes, then opens a fresh port
  EXPECT_THAT(calls, ElementsAre("close", "new port", "port=COM4", "baudrate=115200", "parity=N", "bytesize=8",
                                 "stopbits=1", "timeout=2", "open"));
  EXPECT_TRUE(client.is_connected());
  EXPECT_EQ(client.read_timeout(), 2);
}

}  // namespace
}  // namespace qfu
