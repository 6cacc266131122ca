// The window as scripts/run starts it: the real program in a copy of the ready program folder,
// the news server serving the sample catalogue and the built sample archives, and machine-sim
// paced at 115200 baud and avr-sim, their pseudo-terminals named by the links machine-sim and
// avr-sim, which are the extra ports, machine-sim's the preferred port (QFU_PORT). The window
// offers both links in that order, by their names, and selects machine-sim's at start, whatever
// real port is listed before it; "Upgrade from remote" on the sample mainboard version
// ends with the success line, machine-sim having received exactly the archive's member, once the
// archive's signature by the rehearsal key was checked; and the sample HEX version flashes
// avr-sim, with avrdude's own verify line in the log.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "support/tool_process.h"
#include "support/test_helpers.h"

namespace qfu::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class RehearsalWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test::scratch_folder("qfu-rehearsal-");
    folder = root / "program folder";
    fs::copy(QFU_APP_DIR, folder, fs::copy_options::recursive);
    fs::remove_all(folder / "Firmware/extract");
    std::ofstream(root / "send.tcl") << "wm withdraw .\n"
                                        "set script [read [open [lindex $argv 1]]]\n"
                                        "foreach name [winfo interps] {\n"
                                        "  if {[string match quorlen-upgrador* $name] &&\n"
                                        "      ![catch {send $name pid} pid] && $pid == [lindex $argv 0]} {\n"
                                        "    puts -nonewline [send $name $script]\n"
                                        "    exit 0\n"
                                        "  }\n"
                                        "}\n"
                                        "exit 1\n";
  }
  void TearDown() override { fs::remove_all(root); }

  // The result of a Tcl script evaluated in the program's interpreter (through Tk's send).
  std::string in_window(pid_t pid, const std::string& script) {
    std::ofstream(root / "script.tcl") << script;
    const std::string command = "timeout 20 wish '" + (root / "send.tcl").string() + "' " + std::to_string(pid) +
                                " '" + (root / "script.tcl").string() + "' 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
      ::pclose(p);
    }
    return out;
  }
  // Evaluates the script every 200 ms until its result satisfies `done`; the last result.
  template <class Done>
  std::string until(pid_t pid, const std::string& script, Done done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string result = in_window(pid, script);
    while (!done(result) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200ms);
      result = in_window(pid, script);
    }
    return result;
  }

  fs::path root, folder;
};

TEST_F(RehearsalWindow, OffersTheSimulatedMachineAndARemoteUpgradeFlashesTheSampleMainboardImage) {
  const std::string tools = std::string(QFU_BINARY_DIR) + "/tools/";
  ToolProcess server({tools + "news-server/news-server", "--host", "127.0.0.1", "--port", "0", "--catalogue",
                      std::string(QFU_SOURCE_DIR) + "/tools/news-server/sample-catalogue.json", "--archives",
                      (folder / "Firmware/samples").string()});
  const auto listening = server.line_starting("listening on ", 10s);
  ASSERT_TRUE(listening) << "the news server did not start";
  std::ofstream(folder / "net.conf") << "{\"news\": {\"server\": \"" << listening->substr(13) << "\"}}\n";

  const fs::path received = root / "mainboard.bin";
  ToolProcess machine({tools + "machine-sim/machine-sim", "--pace", "115200", "--mainboard-out", received.string(),
                       "--screen-out", (root / "screen.bin").string()});
  const auto machine_port = machine.line_starting("/", 10s);
  ASSERT_TRUE(machine_port) << "machine-sim did not start";

  ToolProcess chip({tools + "avr-sim/avr-sim", "--flash", (root / "atmega2560.flash").string()});
  const auto chip_line = chip.line_starting("PORT ", 10s);
  ASSERT_TRUE(chip_line) << "avr-sim did not start";
  const std::string chip_port = chip_line->substr(5);

  const std::string machine_link = (root / "machine-sim").string(), chip_link = (root / "avr-sim").string();
  fs::create_symlink(*machine_port, machine_link);
  fs::create_symlink(chip_port, chip_link);

  const fs::path log = root / "program.log";
  ToolProcess program({(folder / "quorlen-upgrador").string()}, log.string(),
                      {"QFU_EXTRA_PORTS=" + machine_link + ":" + chip_link, "QFU_PORT=" + machine_link});
  const pid_t pid = program.pid();
  const std::string ports = ".user_panel.user_upper_menu.cb_port_list";
  const std::string values = until(pid, ports + " cget -values",
                                   [&](const std::string& v) { return v.find(chip_link) != std::string::npos; }, 30s);
  ASSERT_NE(values.find(machine_link + " " + chip_link), std::string::npos) << values << "\n" << read_file(log);
  ASSERT_EQ(until(pid, "set ::port_item", [&](const std::string& p) { return p == machine_link; }, 10s), machine_link)
      << values;

  const std::string list = ".news_panel.firmware_board.lbx_firmware";
  auto upgrade_from_remote = [&](const std::string& version) {
    const std::string index = until(pid, "lsearch -glob [" + list + " get 0 end] {* " + version + "}",
                                    [](const std::string& i) { return !i.empty() && i != "-1"; }, 30s);
    ASSERT_FALSE(index.empty() || index == "-1") << version << " was not offered\n" << read_file(log);
    in_window(pid, list + " selection clear 0 end; " + list + " selection set " + index + "; event generate " + list +
                       " <<ListboxSelect>>; .news_panel.news_lower_menu.btn_upgrade_from_remote invoke");
  };
  upgrade_from_remote("Model_M_V2.1");

  const std::string panel = ".user_panel.display_board.info_text get 1.0 end-1c";
  const std::string text = until(pid, panel, [](const std::string& t) {
    return t.find("Mainboard upgraded successfully!") != std::string::npos || t.find("failed") != std::string::npos;
  }, 60s);
  // The sample is signed by the rehearsal key, which the ready program folder trusts.
  const std::string key = read_file(folder / "trusted-keys/rehearsal.pub");
  const std::string key_line = key.substr(0, key.find('\n'));
  EXPECT_NE(text.find("Signature checked: signed by " + key_line.substr(key_line.rfind(' ') + 1) + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Firmware extracted to Firmware/extract\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Upgrading... 100% \n"), std::string::npos) << text;
  EXPECT_NE(text.find("Mainboard upgraded successfully!\n"), std::string::npos) << text << "\n" << read_file(log);

  const std::string member = read_file(folder / "Firmware/extract/Model_M_V2.1.bin");
  EXPECT_EQ(member.size(), 24u * 1024);
  EXPECT_TRUE(read_file(received) == member) << "machine-sim received " << read_file(received).size() << " bytes";

  ASSERT_EQ(in_window(pid, ".user_panel.user_upper_menu.btn_clear invoke; set ::port_item " + chip_link), chip_link);
  upgrade_from_remote("Model_G_V2.3");
  const std::string hex_text = until(pid, panel, [](const std::string& t) {
    return t.find("AVRDUDE PROCESSING END") != std::string::npos;
  }, 60s);
  EXPECT_NE(hex_text.find(" bytes of flash verified\n"), std::string::npos)
      << hex_text << "\nport: " << in_window(pid, "set ::port_item") << ", avr-sim: " << chip_link;

  in_window(pid, "after idle ::qfu::close_window");
  EXPECT_EQ(program.wait_for(30s), 0) << read_file(log);
}

}  // namespace
}  // namespace qfu::test
