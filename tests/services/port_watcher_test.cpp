// The serial port watcher with a replaced port lister.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/fake_port_lister.h"
#include "services/network_manager.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using Ports = std::vector<std::string>;

class PortWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manager.detect_network_queue();
    manager.detect_serial_port();  // the first round, on the test's thread
  }
  // Sets the ports present and waits until a round has offered them.
  bool plug(Ports ports) {
    lister->set_ports(ports);
    const Ports offered = ports.empty() ? Ports{"Empty"} : ports;
    return host.await([&](const auto& s) { return s.port_values == offered && s.serial_list == ports; });
  }
  // Waits until two more rounds have run, so that a round that began before a change has ended.
  bool two_rounds() {
    const int seen = lister->listings();
    return test::eventually([&] { return lister->listings() >= seen + 2; });
  }

  test::RecordingHost host;
  std::shared_ptr<test::FakePortLister> lister = std::make_shared<test::FakePortLister>();
  NetworkManager manager{host, {.port_lister = lister, .round_interval = 5ms}};
};

TEST_F(PortWatcherTest, FollowsThePortsAndKeepsTheSelection) {
  ASSERT_TRUE(plug({}));
  EXPECT_EQ(host.state().port_item, "Empty");

  // Ports appear while "Empty" is selected: "Empty" is no longer offered, so the (absent)
  // connection is closed and the first port selected.
  ASSERT_TRUE(plug({"/dev/ttyA", "/dev/ttyB"}));
  ASSERT_TRUE(host.await([](const auto& s) { return s.port_item == "/dev/ttyA"; }));
  EXPECT_EQ(host.state().close_connections, 1);

  // The user's choice stays, also when its place in the list changes and others come.
  host.user_selects("/dev/ttyB");
  ASSERT_TRUE(plug({"/dev/ttyC", "/dev/ttyB", "/dev/ttyA"}));
  ASSERT_TRUE(two_rounds());
  EXPECT_EQ(host.state().port_item, "/dev/ttyB");
  EXPECT_EQ(host.state().close_connections, 1);

  // The selected port goes away: the connection is closed and the first remaining port selected.
  ASSERT_TRUE(plug({"/dev/ttyC", "/dev/ttyA"}));
  ASSERT_TRUE(host.await([](const auto& s) { return s.port_item == "/dev/ttyC"; }));
  EXPECT_EQ(host.state().close_connections, 2);

  // All go away: "Empty".
  ASSERT_TRUE(plug({}));
  ASSERT_TRUE(host.await([](const auto& s) { return s.port_item == "Empty"; }));
  EXPECT_EQ(host.state().close_connections, 3);
  ASSERT_TRUE(two_rounds());
  EXPECT_EQ(host.state().close_connections, 3);  // "Empty" is one of the values: nothing more closed
  EXPECT_TRUE(host.state().panel.empty());
}

TEST_F(PortWatcherTest, AFailingRoundEndsTheChainWithItsText) {
  ASSERT_TRUE(plug({"/dev/ttyA"}));
  lister->fail_with("cannot list serial ports");
  ASSERT_TRUE(host.await_panel({"error", "Subthread error! Details: cannot list serial ports\n"}));
  const int listings = lister->listings();
  lister->fail_with("");
  lister->set_ports({"/dev/ttyB"});
  // No successor was scheduled: nothing lists the ports again.
  ASSERT_FALSE(test::eventually([&] { return lister->listings() > listings; }, 100ms));
  EXPECT_EQ(host.state().port_values, Ports{"/dev/ttyA"});
}

}  // namespace
}  // namespace qfu
