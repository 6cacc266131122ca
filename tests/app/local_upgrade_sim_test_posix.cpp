// One mainboard upgrade from the window against the simulated machine: the port watcher offers
// the machine's port (through a replaced port lister), a drop chooses the file, "Upgrade from
// local" runs it with the five command buttons disabled until the engine returns.
#include <fstream>

#include "app/app_test_fixture.h"
#include "app/offered_machine.h"
#include "machine_sim.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;

class LocalUpgradeSim : public AppTest {
 protected:
  std::vector<std::string> button_states() {
    std::vector<std::string> out;
    for (const auto& b : {app->btn_upgrade_from_local, app->btn_upgrade_from_remote, app->btn_connect_to_remote,
                          app->btn_select, app->btn_clear})
      out.push_back(eval({b, "cget", "-state"}));
    return out;
  }
};

TEST_F(LocalUpgradeSim, MainboardUpgradeDisablesTheButtonsUntilTheEngineReturns) {
  auto offered = offer_machine(*ports);
  sim::MachineSim& machine = *offered;

  Bytes image = patterned_image<Bytes>(5000);
  auto file = folder / "Model_M_V2.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  make_app();
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == machine.port_path(); }));
  app->on_drop_file(file.string());

  // Record every state change of the five buttons, in the order made.
  const std::vector<std::string> buttons{app->btn_upgrade_from_local, app->btn_upgrade_from_remote,
                                         app->btn_connect_to_remote, app->btn_select, app->btn_clear};
  eval({"set", "::state_changes", ""});
  eval({"proc", "::record_state", "command op",
        "if {[lindex $command 1] eq \"configure\"} {lappend ::state_changes [lindex $command 0] [lindex $command 3]}"});
  for (const auto& b : buttons) eval({"trace", "add", "execution", b, "enter", "::record_state"});

  const std::vector<std::string> all_disabled(5, "disabled"), all_normal(5, "normal");
  EXPECT_EQ(button_states(), all_normal);
  eval({app->btn_upgrade_from_local, "invoke"});
  bool seen_disabled = false;
  ASSERT_TRUE(pump_until(
      [&] {
        if (button_states() == all_disabled) seen_disabled = true;
        return seen_disabled && button_states() == all_normal;
      },
      60s))
      << info_text();
  EXPECT_TRUE(seen_disabled);
  std::vector<std::string> expected_changes;
  for (const std::string state : {"disabled", "normal"})
    for (const auto& b : buttons) expected_changes.insert(expected_changes.end(), {b, state});
  EXPECT_EQ(tcl_split(eval({"set", "::state_changes"})), expected_changes);
  std::string panel = info_text();
  auto success = panel.find("Mainboard upgraded successfully!\n");
  ASSERT_NE(success, std::string::npos) << panel;
  // The progress figure stayed on one line and reached 100 percent.
  EXPECT_NE(panel.find("\u27A2 Upgrading... 100% \n"), std::string::npos) << panel;
  EXPECT_EQ(panel.find("Upgrading... 100% \n"), panel.rfind("Upgrading... "));

  ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
  Bytes received = machine.mainboard_image();
  ASSERT_GE(received.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
  ASSERT_NE(app->updator(), nullptr);
  EXPECT_FALSE(app->updator()->serial_connected());

  // After the run its connection is closed: unplugging the selected port must not end the
  // watcher, which then offers the port again once it is back.
  ports->set_ports({});
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == "Empty"; }, 20s));
  ports->set_ports({machine.port_path()});
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == machine.port_path(); }, 20s)) << info_text();
}

}  // namespace
}  // namespace qfu::test
