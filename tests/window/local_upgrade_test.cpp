// The local upgrade commands from the window: the drop handler as tkdnd calls it, the dialog
// (through the Application's dialog seam), and "Upgrade from local" with nothing chosen.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "window/app_test_fixture.h"

namespace qfu::test {
namespace {

class LocalUpgrade : public AppTest {
 protected:
  // Runs the <<Drop>> binding of info_text as tkdnd does: %D replaced by [list $data].
  std::string drop(const std::string& data) {
    std::string script = eval({"bind", app->info_text, "<<Drop>>"});
    std::string command = eval({"string", "map", tcl_list({"%D", tcl_list({data})}), script});
    std::string action = eval({"uplevel", "#0", command});
    drain();
    return action;
  }
  std::string last_line() {
    auto lines = tcl_split(eval({"split", eval({app->info_text, "get", "1.0", "end-1c"}), "\n"}));
    return lines.size() >= 2 ? lines[lines.size() - 2] : "";
  }
};

TEST_F(LocalUpgrade, ADropIsTakenAsAListOfOneFile) {
  make_app();
  struct DropCase {
    std::string name;
    std::vector<std::string> paths;  // tkdnd hands them over as a list
    std::optional<std::string> chosen;  // the path chosen after the drop
    std::string line;                // the panel's last line after it ("" : unchanged)
  };
  const std::string one_at_a_time = "\u2718 Drop one firmware file at a time!";
  const DropCase table[] = {
      {"plain", {"/home/u/Model_M_V2.bin"}, "/home/u/Model_M_V2.bin", ""},
      {"blanks", {"/home/u/my firmware/Model_M_V2.bin"}, "/home/u/my firmware/Model_M_V2.bin", ""},
      {"braces", {"/a/{x}/Model_M_V2.bin"}, "/a/{x}/Model_M_V2.bin", ""},
      {"unbalanced brace", {"/a/x}y/Model_M_V2.bin"}, "/a/x}y/Model_M_V2.bin", ""},
      {"backslashes", {"C:\\fw\\Model_M_V2.bin"}, "C:\\fw\\Model_M_V2.bin", ""},
      {"brackets and dollar", {"/a/[x] $y.bin"}, "/a/[x] $y.bin", ""},
      // Refused or empty drops leave the choice as the last case left it.
      {"two files", {"/a/x.bin", "/a/y.hex"}, "/a/[x] $y.bin", one_at_a_time},
      {"two files with blanks", {"/a b/x.bin", "/d e/z.bin"}, "/a/[x] $y.bin", one_at_a_time},
      {"empty", {}, "/a/[x] $y.bin", one_at_a_time},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::string before = info_text();
    EXPECT_EQ(drop(tcl_list(c.paths)), "copy");
    EXPECT_EQ(app->current_file_path(), c.chosen);
    if (c.paths.size() == 1) {
      EXPECT_EQ(last_line(), "\u2714 Selected path: " + *c.chosen);
      EXPECT_EQ(eval({app->info_text, "tag", "names", "end-2l linestart"}), "success");
    } else if (c.paths.size() > 1) {
      EXPECT_EQ(last_line(), c.line);
      EXPECT_EQ(eval({app->info_text, "tag", "names", "end-2l linestart"}), "error");
    } else {
      EXPECT_EQ(info_text(), before);  // an empty drop changes nothing
    }
  }
}

TEST_F(LocalUpgrade, DialogChoiceAndCancel) {
  std::deque<std::string> answers{"/home/u/Model_S_V3.bin", ""};
  int opened = 0;
  ApplicationOptions options;
  options.choose_file = [&] {
    ++opened;
    std::string a = answers.front();
    answers.pop_front();
    return a;
  };
  make_app(std::move(options));
  eval({app->btn_select, "invoke"});
  drain();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(app->current_file_path(), "/home/u/Model_S_V3.bin");
  EXPECT_EQ(last_line(), "\u2714 Selected path: /home/u/Model_S_V3.bin");
  // Cancelled: the path becomes the empty text, nothing is printed.
  std::string before = info_text();
  eval({app->btn_select, "invoke"});
  drain();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(app->current_file_path(), "");
  EXPECT_EQ(info_text(), before);
  // The empty path counts as chosen: the engine refuses it, and the buttons come back.
  eval({app->btn_upgrade_from_local, "invoke"});
  ASSERT_TRUE(pump_until([&] {
    return info_text().find("\u2718 Unrecognized file!\n") != std::string::npos &&
           eval({app->btn_clear, "cget", "-state"}) == "normal";
  })) << info_text();
  EXPECT_EQ(info_text().find("You haven't selected"), std::string::npos);
}

// The toolkit's dialog command itself, replaced in this interpreter by one that records its call.
TEST_F(LocalUpgrade, SelectOpensThePlatformDialogWithTheFirmwareFiltersInAFolderGiven) {
  make_app();
  eval({"proc", "::tk_getOpenFile", "args", "set ::dialog_args $args; return $::dialog_answer"});
  // Opens the dialog, which answers `answer`; the options it was given.
  auto select = [&](const std::string& answer) {
    eval({"set", "::dialog_answer", answer});
    eval({app->btn_select, "invoke"});
    drain();
    auto args = tcl_split(eval({"set", "::dialog_args"}));
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i + 1 < args.size(); i += 2) options[args[i]] = args[i + 1];
    EXPECT_EQ(args.size(), 2 * options.size()) << "an option without its value";
    return options;
  };
  const auto chosen = select("/home/u/my fw/Model_G_V1.hex");
  // Tk matches the patterns as globs, case and all, on X11: .hex and .HEX both.
  std::vector<std::vector<std::string>> types;
  for (const auto& type : tcl_split(chosen.at("-filetypes"))) types.push_back(tcl_split(type));
  EXPECT_EQ(types, (std::vector<std::vector<std::string>>{{"Firmware (*.bin *.hex *.HEX)", "*.bin *.hex *.HEX"},
                                                         {"BIN", "*.bin"},
                                                         {"HEX", "*.hex *.HEX"},
                                                         {"All files", "*"}}));
  EXPECT_EQ(app->current_file_path(), "/home/u/my fw/Model_G_V1.hex");
  EXPECT_EQ(last_line(), "\u2714 Selected path: /home/u/my fw/Model_G_V1.hex");

  // The first folder of these that is there: the last chosen file's, the Firmware folder, the
  // program folder.
  namespace fs = std::filesystem;
  const fs::path firmware = folder / "Firmware", chosen_folder = folder / "chosen";
  fs::create_directories(chosen_folder);
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string answer;    // the dialog's answer before the one that is looked at
    fs::path initial_dir;  // then given to the dialog
  };
  const Case cases[] = {
      {"a chosen file's folder that is gone, no Firmware folder", [] {}, "/home/u/my fw/Model_G_V1.hex", folder},
      {"the Firmware folder", [&] { fs::create_directories(firmware); }, "", firmware},
      {"the last chosen file's folder", [] {}, (chosen_folder / "Model_M_V2.bin").string(), chosen_folder},
      {"a file dropped last", [&] { drop(tcl_list({(folder / "Model_S_V1.bin").string()})); }, "", folder},
      {"cancelled: the Firmware folder again", [] {}, "", firmware},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.answer.empty()) select(c.answer);
    c.arrange();
    EXPECT_EQ(fs::path(select("").at("-initialdir")), c.initial_dir);
  }
}

TEST_F(LocalUpgrade, NothingChosenIsAnErrorAndStartsNothing) {
  make_app();
  EXPECT_FALSE(app->current_file_path().has_value());
  eval({app->btn_upgrade_from_local, "invoke"});
  drain();
  EXPECT_EQ(last_line(), "\u2718 You haven't selected any firmware files!");
  EXPECT_EQ(eval({app->btn_upgrade_from_local, "cget", "-state"}), "normal");
  EXPECT_EQ(eval({app->btn_clear, "cget", "-state"}), "normal");
}

}  // namespace
}  // namespace qfu::test
