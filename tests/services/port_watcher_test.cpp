// The serial port watcher with a replaced port lister.

#include <stdlib.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/preferred_port.h"
#include "services/fake_port_lister.h"
#include "services/network_manager.h"
#include "services/network_manager_probe.h"
#include "services/recording_host.h"

namespace qfu {
namespace {

using namespace std::chrono_literals;
using Ports = std::vector<std::string>;

class PortWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    probe.detect_network_queue();
    probe.detect_serial_port();  // the first round, on the test's thread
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
  test::NetworkManagerProbe probe{manager};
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

// QFU_PORT, set before the services start and taken away once they have ended: no round reads
// the environment while it changes.
class PortWatcherWithPreferredPort : public ::testing::Test {
 protected:
  struct PreferredPort {
    PreferredPort() { set_variable("/dev/ttyB"); }
    ~PreferredPort() { set_variable(""); }
    static void set_variable(const char* value) {
#ifdef _WIN32
      _putenv_s(preferred_port_variable, value);  // the empty value takes it away
#else
      if (*value) ::setenv(preferred_port_variable, value, 1); else ::unsetenv(preferred_port_variable);
#endif
    }
  } preferred;
  void SetUp() override {
    probe.detect_network_queue();
    probe.detect_serial_port();
  }
  bool plug(Ports ports) {
    lister->set_ports(ports);
    const Ports offered = ports.empty() ? Ports{"Empty"} : ports;
    return host.await([&](const auto& s) { return s.port_values == offered; });
  }
  bool selected(const std::string& port) {
    return host.await([&](const auto& s) { return s.port_item == port; });
  }

  test::RecordingHost host;
  std::shared_ptr<test::FakePortLister> lister = std::make_shared<test::FakePortLister>();
  NetworkManager manager{host, {.port_lister = lister, .round_interval = 5ms}};
  test::NetworkManagerProbe probe{manager};
};

TEST_F(PortWatcherWithPreferredPort, IsChosenWhileTheSelectorHoldsNoPort) {
  // At start the selector holds "Empty": the preferred port, not the first.
  ASSERT_TRUE(plug({"/dev/ttyA", "/dev/ttyB", "/dev/ttyC"}));
  ASSERT_TRUE(selected("/dev/ttyB"));
  // A selected port that goes away is replaced by the first, as without the variable.
  host.user_selects("/dev/ttyC");
  ASSERT_TRUE(plug({"/dev/ttyA", "/dev/ttyB"}));
  ASSERT_TRUE(selected("/dev/ttyA"));
  // Every port gone, then back: chosen again.
  ASSERT_TRUE(plug({}));
  ASSERT_TRUE(selected("Empty"));
  ASSERT_TRUE(plug({"/dev/ttyA", "/dev/ttyB"}));
  ASSERT_TRUE(selected("/dev/ttyB"));
  // Not offered: ignored.
  ASSERT_TRUE(plug({}));
  ASSERT_TRUE(selected("Empty"));
  ASSERT_TRUE(plug({"/dev/ttyC", "/dev/ttyA"}));
  ASSERT_TRUE(selected("/dev/ttyC"));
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

namespace qfu {
namespace {

// A window whose port selector answers only once the test lets it: a hand-over to a GUI thread
// that has stopped taking them.
class StuckHost : public test::RecordingHost {
 public:
  std::vector<std::string> port_values() override {
    entered_.set_value();
    release_.wait();
    return RecordingHost::port_values();
  }
  std::future<void> entered() { return entered_.get_future(); }
  void release() { released_.set_value(); }

 private:
  std::promise<void> entered_, released_;
  std::shared_future<void> release_ = released_.get_future().share();
};

TEST(NetworkManagerEndTest, DoesNotWaitForEverForAWorkerStuckInAHandOver) {
  using namespace std::chrono_literals;
  StuckHost host;
  auto lister = std::make_shared<test::FakePortLister>(std::vector<std::string>{"/dev/ttyA"});
  auto entered = host.entered();
  {
    NetworkManager manager(host, {.port_lister = lister, .round_interval = 1ms, .shutdown_wait_bound = 100ms});
    test::NetworkManagerProbe probe(manager);
    probe.detect_serial_port();
    ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);  // the second round is stuck
  }  // the manager ends while its round waits
  // The stuck round comes back into the services after the manager has gone; it must find them
  // alive, end its round and schedule nothing.
  const int listings = lister->listings();
  host.release();
  ASSERT_TRUE(host.await([](const auto& s) { return s.port_item == "/dev/ttyA"; }));
  EXPECT_FALSE(test::eventually([&] { return lister->listings() > listings; }, 50ms));
}

}  // namespace
}  // namespace qfu
