// One mainboard upgrade from the window against the simulated machine: the port watcher offers
// the machine's port (through a replaced port lister), a drop chooses the file, "Upgrade from
// local" runs it with the five command buttons disabled until the engine returns.
#include <sys/stat.h>

#include <fstream>

#include "window/app_test_fixture.h"
#include "support/offered_machine.h"
#include "machine_sim.h"
#include "platform/folder_lock.h"
#include "serial/serial_port_client.h"
#include "support/firmware_images.h"
#include "support/minisign_tool.h"
#include "support/pty_pair.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LocalUpgradeSim : public AppTest {
 protected:
  std::vector<std::string> button_states() {
    std::vector<std::string> out;
    for (const auto& b : {app->btn_upgrade_from_local, app->btn_upgrade_from_remote, app->btn_connect_to_remote,
                          app->btn_select, app->btn_clear})
      out.push_back(eval({b, "cget", "-state"}));
    return out;
  }
  std::size_t count(const std::string& text) {
    std::string panel = info_text();
    std::size_t n = 0;
    for (auto at = panel.find(text); at != std::string::npos; at = panel.find(text, at + 1)) ++n;
    return n;
  }
  const std::vector<std::string> all_disabled = std::vector<std::string>(5, "disabled");
  const std::vector<std::string> all_normal = std::vector<std::string>(5, "normal");
};

// The buttons are disabled by the press itself: a second press in the same turn of events, or the
// command called again, starts nothing.
TEST_F(LocalUpgradeSim, TwoPressesInOneTurnStartOneRun) {
  auto offered = offer_machine(*ports);
  sim::MachineSim& machine = *offered;
  auto file = folder / "Model_M_V2.bin";
  Bytes image = patterned_image<Bytes>(2000);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  make_app();
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == machine.port_path(); }));
  app->on_drop_file(file.string());

  const std::string local = app->btn_upgrade_from_local;
  eval({"eval", local + " invoke; " + local + " invoke; ::qfu::app::create_upgrade_thread"});
  EXPECT_EQ(button_states(), all_disabled);
  ASSERT_TRUE(pump_until([&] { return button_states() == all_normal; }, 60s)) << info_text();
  EXPECT_EQ(count("Detected mainboard bin file!"), 1u) << info_text();
  EXPECT_EQ(count("Entering Boot Mode..."), 1u);
  EXPECT_EQ(count("Mainboard upgraded successfully!"), 1u) << info_text();
  EXPECT_EQ(machine.mainboard_transfers(), 1);
}

// A HEX run keeps the buttons disabled until avrdude has ended and its verdict is written.
TEST_F(LocalUpgradeSim, AHexRunKeepsTheButtonsDisabledUntilAvrdudeHasEnded) {
  test::PtyPair line;
  ports->set_ports({line.path()});
  auto app_folder = folder / "app";
  std::filesystem::create_directories(app_folder);
  auto go = folder / "go";
  {
    std::ofstream(app_folder / "avrdude") << "#!/bin/sh\necho working >&2\n"
                                             "while [ ! -e '" << go.string() << "' ]; do sleep 0.01; done\n"
                                             "rm -f '" << go.string() << "'; exit $(cat '" << (folder / "code").string() << "')\n";
  }
  ::chmod((app_folder / "avrdude").c_str(), 0755);
  auto file = folder / "Model_G_V2.hex";
  std::ofstream(file) << intel_hex_text(avr_image(64));
  ApplicationOptions options;
  options.updator.avrdude_folder = app_folder;
  make_app(std::move(options));
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == line.path(); }));
  app->on_drop_file(file.string());

  struct Case {
    int code;
    std::string verdict;
  };
  const Case cases[] = {{0, "\u2714 Mainboard upgraded successfully!"},
                        {2, "\u2718 Upgrading failed! Detail: avrdude exited with code 2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    std::ofstream(folder / "code") << c.code;
    const std::size_t runs = count("AVRDUDE PROCESSING START");
    eval({app->btn_upgrade_from_local, "invoke"});
    ASSERT_TRUE(pump_until([&] { return count("\u27A2 working") == runs + 1; })) << info_text();
    pump_until([] { return false; }, 200ms);
    EXPECT_EQ(button_states(), all_disabled) << "enabled while avrdude runs";
    eval({app->btn_upgrade_from_local, "invoke"});  // refused: nothing starts
    std::ofstream(go) << "";
    ASSERT_TRUE(pump_until([&] { return button_states() == all_normal; }, 30s)) << info_text();
    auto lines = tcl_split(eval({"split", eval({app->info_text, "get", "1.0", "end-1c"}), "\n"}));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], c.verdict);  // written before the buttons came back
    EXPECT_EQ(lines[lines.size() - 3], "\u263C ----------AVRDUDE PROCESSING END----------");
    EXPECT_EQ(count("AVRDUDE PROCESSING START"), runs + 1);
  }
}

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

// A run that fails once it has opened the port (a boot loader that never answers) closes it: while
// the window keeps the run's updator, another program's exclusive open of the port succeeds, and the
// port watcher's close of the closed port, when the port goes away, does not end the watcher.
TEST_F(LocalUpgradeSim, AFailedRunLeavesThePortFreeForAnotherProgram) {
  test::PtyPair line;  // nothing answers on it
  ports->set_ports({line.path()});
  auto file = folder / "Model_M_V2.bin";
  Bytes image = patterned_image<Bytes>(2000);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  ApplicationOptions options;
  options.updator.reply_tick = 10ms;
  make_app(std::move(options));
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == line.path(); }));
  app->on_drop_file(file.string());

  eval({app->btn_upgrade_from_local, "invoke"});
  ASSERT_TRUE(pump_until([&] { return count("Upgrading failed! Detail: ") == 1 && button_states() == all_normal; }, 60s))
      << info_text();
  auto lines = tcl_split(eval({"split", eval({app->info_text, "get", "1.0", "end-1c"}), "\n"}));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "\u263C Start to Upgrade Mainboard...") << info_text();
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("\u2718 Upgrading failed! Detail: ")) << info_text();
  ASSERT_NE(app->updator(), nullptr);
  ASSERT_TRUE(app->updator()->has_serial_client());
  EXPECT_FALSE(app->updator()->serial_connected());
  {
    SerialPortClient outside(line.path());
    EXPECT_EQ(failure_text([&] { outside.connect(); }), "(no failure)");
  }

  ports->set_ports({});
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == "Empty"; }, 20s));
  ports->set_ports({line.path()});
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == line.path(); }, 20s)) << info_text();
}

// With a trusted key in the program folder, "Upgrade from local" checks the signature beside the
// file before the machine is touched: a good one is named in the log, a bad one ends the run.
TEST_F(LocalUpgradeSim, AFileWithItsSignatureBesideItIsFlashedOnlyWhenATrustedKeyMadeIt) {
  auto offered = offer_machine(*ports);
  sim::MachineSim& machine = *offered;
  fs::create_directories(folder / "trusted-keys");
  fs::copy_file(kSignatureMaterial / "maker.pub", folder / "trusted-keys" / "maker.pub");
  const Bytes image = patterned_image<Bytes>(3000);
  auto file = folder / "Model_M_V2.bin";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  make_app();
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == machine.port_path(); }));
  app->on_drop_file(file.string());

  for (const char* key : {"maker", "stranger"}) {
    SCOPED_TRACE(key);
    fs::remove(file.string() + ".minisig");
    minisign_sign(file, key, "name:Model_M_V2");
    const std::size_t runs = count("Detected mainboard bin file!");
    eval({app->btn_upgrade_from_local, "invoke"});
    ASSERT_TRUE(pump_until([&] { return count("Detected mainboard bin file!") == runs + 1 && button_states() == all_normal; },
                           60s))
        << info_text();
  }
  EXPECT_EQ(count("Signature checked: signed by " + minisign_key_id("maker") + "\n"), 1u) << info_text();
  EXPECT_EQ(count("Upgrading failed! Detail: the file's signature is not by a trusted key\n"), 1u) << info_text();
  EXPECT_EQ(count("Mainboard upgraded successfully!"), 1u) << info_text();
  EXPECT_EQ(count("Entering Boot Mode..."), 1u) << "the refused run never reached the machine";
  EXPECT_EQ(machine.mainboard_transfers(), 1);
}

// An image inside the Firmware folder is read only while no other run holds the folder: the run
// says it waits, and goes on once the other has let the folder go.
TEST_F(LocalUpgradeSim, AnImageInsideTheFirmwareFolderWaitsForTheRunThatHoldsIt) {
  auto offered = offer_machine(*ports);
  sim::MachineSim& machine = *offered;
  const auto firmware = folder / "Firmware";
  std::filesystem::create_directories(firmware / "extract");
  const auto file = firmware / "extract" / "Model_M_V2.bin";
  const Bytes image = patterned_image<Bytes>(3000);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  auto other_run = std::make_unique<FolderLock>(FolderLock::try_take(firmware));
  ASSERT_TRUE(other_run->held());
  make_app();
  ASSERT_TRUE(pump_until([&] { return eval({"set", "::port_item"}) == machine.port_path(); }));
  app->on_drop_file(file.string());

  eval({app->btn_upgrade_from_local, "invoke"});
  ASSERT_TRUE(pump_until([&] { return count("Waiting for another upgrade that uses the Firmware folder...") == 1; }))
      << info_text();
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(count("Detected mainboard bin file!"), 0u) << info_text();
  EXPECT_EQ(button_states(), all_disabled);
  other_run.reset();
  ASSERT_TRUE(pump_until([&] { return button_states() == all_normal; }, 60s)) << info_text();
  EXPECT_EQ(count("Mainboard upgraded successfully!"), 1u) << info_text();
  ASSERT_TRUE(machine.wait_for_mainboard_transfers(1, 10s));
  const Bytes received = machine.mainboard_image();
  ASSERT_GE(received.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
}

}  // namespace
}  // namespace qfu::test
